// More enumerators of the stand-in's cudaError_t, with the real runtime's numbers: those of
// symbols, pitches, functions, streams and events, registered host memory and unsupported
// requests. Included inside the enumeration's definition in cpu_runtime.h, never on its own, so
// they are enumerators like the others (a switch over the codes stays clean under -Wswitch).
// clang-format off
cudaErrorInvalidPitchValue = 12,
cudaErrorInvalidSymbol = 13,
cudaErrorInvalidDeviceFunction = 98,
cudaErrorInvalidResourceHandle = 400,
cudaErrorNotReady = 600,
cudaErrorHostMemoryAlreadyRegistered = 712,
cudaErrorHostMemoryNotRegistered = 713,
cudaErrorCooperativeLaunchTooLarge = 720,
cudaErrorNotSupported = 801,

    // clang-format on
