// A user's plugin, opened by the program with dlopen(RTLD_LOCAL).
#include "kernels.h"

extern "C" __attribute__((visibility("default"))) int plugin_loaded_check() {
    return check_kernels("dlopen'ed plugin");
}
