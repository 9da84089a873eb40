// The splitmix mixers are header-inline; this unit only checks that the header stands alone.
#include "random/orvcusplitmix.h"
