// More enumerators of the stand-in's cudaError_t, with the real runtime's numbers: those of
// symbols, streams and events. Included inside the enumeration's definition in cpu_runtime.h,
// never on its own, so they are enumerators like the others (a switch over the codes stays
// clean under -Wswitch).
// clang-format off
cudaErrorInvalidSymbol = 13,
cudaErrorInvalidResourceHandle = 400,
cudaErrorNotReady = 600,
cudaErrorCooperativeLaunchTooLarge = 720,

                             // clang-format on
