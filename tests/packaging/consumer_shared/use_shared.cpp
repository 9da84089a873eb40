// Runs the kernels of the user's shared library.
#include <cstdio>
#include <vector>

#include "user_kernels.h"

int main() {
    std::vector<unsigned> out(100000);
    const int wrong = fill_with_thread_index(out.data(), static_cast<int>(out.size()));
    std::printf("kernels in a shared library: %d of %zu elements wrong\n", wrong, out.size());
    return wrong == 0 ? 0 : 1;
}
