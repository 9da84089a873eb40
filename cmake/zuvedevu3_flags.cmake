# Compiler flags shared by every target of the project (not exported to users).
add_library(zuvedevu3_flags INTERFACE)
# Host floating point is evaluated exactly as written on every -march: no contraction, no
# fast-math. Device code keeps nvcc's default multiply-add fusion.
target_compile_options(zuvedevu3_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -ffp-contract=off>
  $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra,-ffp-contract=off>)
if(ZUVEDEVU3_WERROR)
  target_compile_options(zuvedevu3_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Werror>
    $<$<COMPILE_LANGUAGE:CUDA>:-Werror=all-warnings -Xcompiler=-Werror>)
endif()
if(ZUVEDEVU3_SANITIZE)
  target_compile_options(zuvedevu3_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zuvedevu3_flags INTERFACE -fsanitize=address,undefined)
endif()
if(ZUVEDEVU3_SANITIZE_THREAD)
  if(ZUVEDEVU3_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined")
  endif()
  target_compile_options(zuvedevu3_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zuvedevu3_flags INTERFACE -fsanitize=thread)
endif()
