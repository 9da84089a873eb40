// The float hashes are header-inline; this unit only checks that the header stands alone.
#include <zuvedevu3/random/orvcufhash.h>
