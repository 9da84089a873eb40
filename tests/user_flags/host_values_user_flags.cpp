// The same program as host_values.cpp, compiled with a user's aggressive flags.
#include "host_values.cpp"
