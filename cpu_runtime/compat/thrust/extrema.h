// A header of Thrust, which zuvedevu3's CPU backend does not provide: the include stops here
// with one line that says so, before a toolkit's copy on the search path is read and fails
// against the stand-in's definitions.
#error "<thrust/extrema.h>: Thrust is not available on zuvedevu3's CPU backend"
