// The splitmix mixers are header-inline; this unit only checks that the header stands alone.
#include <zuvedevu3/random/orvcusplitmix.h>
