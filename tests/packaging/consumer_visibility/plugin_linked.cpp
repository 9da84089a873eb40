// A user's shared object linked into the program.
#include "kernels.h"

extern "C" __attribute__((visibility("default"))) int plugin_linked_check() {
    return check_kernels("linked shared object");
}
