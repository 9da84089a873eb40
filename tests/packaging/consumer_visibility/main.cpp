// Runs the kernels of the program, of the linked shared object and of the plugin given as the
// first argument (opened with RTLD_LOCAL); exits 0 when every one gave the right values.
#include <cstdio>

#include <dlfcn.h>

#include "kernels.h"

extern "C" int plugin_linked_check();

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s plugin.so\n", argv[0]);
        return 2;
    }
    int wrong = check_kernels("program");
    wrong += plugin_linked_check();
    void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    using check_fn = int (*)();
    const auto check = reinterpret_cast<check_fn>(dlsym(plugin, "plugin_loaded_check"));
    if (check == nullptr) {
        std::fprintf(stderr, "dlsym: %s\n", dlerror());
        return 4;
    }
    wrong += check();
    wrong += check_kernels("program, after the plugin");
    dlclose(plugin);
    std::printf("%s\n", wrong == 0 ? "every object sees the launch's indices" : "wrong indices");
    return wrong == 0 ? 0 : 1;
}
