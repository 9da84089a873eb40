// The interface of the user's shared library: no zuvedevu3 type crosses it.
#ifndef USER_KERNELS_H
#define USER_KERNELS_H

// Fills out[0..n) with the global index of the virtual GPU thread that wrote each element and
// returns the number of elements that hold the wrong one (0 when the launch is right).
int fill_with_thread_index(unsigned *out, int n);

#endif
