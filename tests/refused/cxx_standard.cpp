// Must not compile below C++17: the umbrella header refuses older language levels with one
// message naming the standard, ahead of any error from the code it would then meet.
#include <zuvedevu3/zuvedevu3.h>

int main() {
    return 0;
}
