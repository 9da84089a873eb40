# Writes zuvedevu3.pc for plain Makefile and compiler-line users. The headers come in by
# -isystem, so users' own warnings (-Wshadow, -Wconversion, ...) do not fire inside them. On the
# CUDA backend Cflags carry the usage requirements of the CMake target spelled for nvcc, with
# the backend definition and the toolkit's headers. On the CPU backend Cflags hold nothing nvcc
# rejects as an option, so nvcc given them meets the library's refusal of a CPU-built copy:
# the target's -ffp-contract=off and -fstack-clash-protection come as a pre-included header's
# pragma with GCC (core/dizad_pkgconfig_host.h), and as raw flags in the host_cflags variable. The link line is derived from what the library target
# links, so a dependency added with target_link_libraries(zuvedevu3 ...) reaches the file without
# edits here: imported targets and library paths become -L/-l flags, Threads -lpthread. A static
# library puts them in Libs (a plain `pkg-config --libs` must link), a shared one in
# Libs.private.
include_guard(GLOBAL)

# Appends the -L/-l flags of one library file to the list named by out.
function(_zuvedevu3_pc_file_flags path out)
  set(flags ${${out}})
  get_filename_component(dir "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME)
  if(name MATCHES "^lib(.+)\\.(so|a)(\\.[0-9.]+)?$")
    if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
      list(APPEND flags "-L${dir}")
    endif()
    list(APPEND flags "-l${CMAKE_MATCH_1}")
  else()
    list(APPEND flags "${path}")
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The link flags of the link items in items (targets, paths, names), depth-first.
function(_zuvedevu3_pc_link_flags items out)
  set(flags ${${out}})
  foreach(item IN LISTS items)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item MATCHES "^\\$<" OR item STREQUAL "zuvedevu3_flags")
      continue() # build-tree only
    endif()
    if(item STREQUAL "Threads::Threads")
      list(APPEND flags "-lpthread")
    elseif(TARGET "${item}")
      get_target_property(imported "${item}" IMPORTED)
      get_target_property(type "${item}" TYPE)
      set(location)
      if(imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(location "${item}" IMPORTED_LOCATION)
        if(NOT location)
          get_target_property(configs "${item}" IMPORTED_CONFIGURATIONS)
          foreach(config IN LISTS configs)
            get_target_property(location "${item}" IMPORTED_LOCATION_${config})
            if(location)
              break()
            endif()
          endforeach()
        endif()
      endif()
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(location)
        _zuvedevu3_pc_file_flags("${location}" flags)
      elseif(aliased STREQUAL "zuvedevu3_cpu_runtime" OR item STREQUAL "zuvedevu3_cpu_runtime")
        set(item zuvedevu3_cpu_runtime) # on the Libs line itself (see below); its own links here
      elseif(NOT imported)
        message(WARNING "zuvedevu3.pc: ${item} is a target of this build; not listed")
      endif()
      get_target_property(deps "${item}" INTERFACE_LINK_LIBRARIES)
      if(deps)
        _zuvedevu3_pc_link_flags("${deps}" flags)
      endif()
    elseif(IS_ABSOLUTE "${item}")
      _zuvedevu3_pc_file_flags("${item}" flags)
    elseif(item MATCHES "^-")
      list(APPEND flags "${item}")
    else()
      list(APPEND flags "-l${item}")
    endif()
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

function(zuvedevu3_write_pkgconfig)
  get_target_property(links zuvedevu3 LINK_LIBRARIES)
  set(flags)
  if(links)
    _zuvedevu3_pc_link_flags("${links}" flags)
  endif()
  list(REMOVE_DUPLICATES flags)
  list(JOIN flags " " libs)

  # host_cflags: the same for the host compiler (g++ or clang++). On the CUDA backend Cflags are
  # nvcc's, which passes the host compiler's options through -Xcompiler; the host files of a
  # CUDA program take host_cflags (pkg-config --variable=host_cflags zuvedevu3).
  set(backend_flags "")
  if(ZUVEDEVU3_CUDA)
    string(APPEND backend_flags " -DZUVEDEVU3_CUDA_BACKEND=1")
    foreach(dir IN LISTS CUDAToolkit_INCLUDE_DIRS)
      string(APPEND backend_flags " -I${dir}")
    endforeach()
    set(cflags " -Xcompiler=-ffp-contract=off${backend_flags}")
  else()
    # Stack probing for kernels on the fibers' guarded stacks (see lib/CMakeLists.txt).
    set(backend_flags " -fstack-clash-protection")
    set(cflags " -include zuvedevu3/core/dizad_pkgconfig_host.h")
  endif()
  set(ZUVEDEVU3_PC_HOST_CFLAGS "-isystem \${includedir} -ffp-contract=off${backend_flags}")

  # The CPU runtime is a library of its own that users' code calls directly (the CUDA names in
  # the headers), so it is on the Libs line whether the libraries are static or shared.
  set(ZUVEDEVU3_PC_RUNTIME_LIB "")
  if(TARGET zuvedevu3_cpu_runtime)
    set(ZUVEDEVU3_PC_RUNTIME_LIB " -lzuvedevu3_cpu_runtime")
  endif()
  get_target_property(type zuvedevu3 TYPE)
  set(ZUVEDEVU3_PC_CFLAGS "${cflags}")
  if(libs AND type STREQUAL "STATIC_LIBRARY")
    set(ZUVEDEVU3_PC_LIBS " ${libs}")
  elseif(libs)
    set(ZUVEDEVU3_PC_LIBS_PRIVATE_LINE "Libs.private: ${libs}")
  endif()
  # Relocatable: the prefix is found from the file's own folder.
  set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  file(RELATIVE_PATH to_prefix "/root/${pc_dir}" "/root")
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(ZUVEDEVU3_PC_PREFIX "\${pcfiledir}/${to_prefix}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/zuvedevu3.pc.in"
                 "${PROJECT_BINARY_DIR}/zuvedevu3.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/zuvedevu3.pc" DESTINATION "${pc_dir}")
endfunction()
