# CMake functions for projects that use zuvedevu3, installed with its package config and defined
# as well when zuvedevu3 is embedded with add_subdirectory or FetchContent. The global property
# ZUVEDEVU3_BACKEND (CPU or CUDA) names the backend the library was built for.
include_guard(GLOBAL)

# zuvedevu3_cuda_sources(<target>): compiles the .cu sources of <target> for the library's
# backend: as C++ on the CPU backend (the stand-in runs their kernels on the host), as CUDA by
# nvcc on the CUDA backend, where the project must have the CUDA language enabled. Call it after
# the target's sources are listed.
function(zuvedevu3_cuda_sources target)
  get_property(backend GLOBAL PROPERTY ZUVEDEVU3_BACKEND)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(cu_sources)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "^\\$<" AND src MATCHES "\\.cu$")
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${source_dir}/${src}")
      endif()
      list(APPEND cu_sources "${src}")
    endif()
  endforeach()
  if(backend STREQUAL "CUDA")
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CUDA" IN_LIST languages)
      message(FATAL_ERROR
        "zuvedevu3 was built for the CUDA backend, so the .cu sources of ${target} are compiled "
        "by nvcc: enable CUDA in this project (project(... LANGUAGES CXX CUDA) or "
        "enable_language(CUDA)), or use a zuvedevu3 built for the CPU backend "
        "(-DZUVEDEVU3_CUDA=OFF).")
    endif()
    set(language CUDA)
    get_target_property(cuda_standard ${target} CUDA_STANDARD)
    if(NOT cuda_standard)
      set_property(TARGET ${target} PROPERTY CUDA_STANDARD 17)
    endif()
  else()
    set(language CXX)
  endif()
  if(cu_sources)
    set_source_files_properties(${cu_sources} TARGET_DIRECTORY ${target}
                                PROPERTIES LANGUAGE ${language})
  endif()
endfunction()

# Run once at the end of the top-level directory: every target that links zuvedevu3 directly
# and holds .cu sources must compile them for the library's backend. nvcc-compiled sources
# against a CPU-built copy are refused here, before anything links two runtimes into one
# program; .cu sources that no language compiles (silently left out by CMake) are reported.
function(_zuvedevu3_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zuvedevu3_collect_targets("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_zuvedevu3_check_cuda_sources)
  get_property(backend GLOBAL PROPERTY ZUVEDEVU3_BACKEND)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  _zuvedevu3_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    set(uses_zuvedevu3 FALSE)
    foreach(lib IN LISTS links)
      if(lib MATCHES "^(zuvedevu3::)?zuvedevu3$")
        set(uses_zuvedevu3 TRUE)
      endif()
    endforeach()
    if(NOT uses_zuvedevu3)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.cu$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${source_dir}/${src}")
      endif()
      get_source_file_property(language "${src}" TARGET_DIRECTORY ${target} LANGUAGE)
      if(NOT language)
        if("CUDA" IN_LIST languages)
          set(language CUDA)
        else()
          set(language NONE)
        endif()
      endif()
      if(language STREQUAL "CUDA" AND backend STREQUAL "CPU")
        message(FATAL_ERROR
          "zuvedevu3 was built for the CPU backend (its own stand-in for the CUDA runtime), but "
          "target ${target} compiles ${src} with nvcc: the program would link two runtimes. "
          "Build and install zuvedevu3 with -DZUVEDEVU3_CUDA=ON to use it from CUDA code, or "
          "compile the .cu sources as C++ with zuvedevu3_cuda_sources(${target}).")
      elseif(language STREQUAL "NONE")
        message(WARNING
          "${src} of target ${target} is not compiled (no CUDA language in this project): "
          "call zuvedevu3_cuda_sources(${target}) to compile it for zuvedevu3's "
          "${backend} backend.")
      endif()
    endforeach()
  endforeach()
endfunction()

get_property(_zuvedevu3_check_scheduled GLOBAL PROPERTY ZUVEDEVU3_CHECK_SCHEDULED)
if(NOT _zuvedevu3_check_scheduled)
  set_property(GLOBAL PROPERTY ZUVEDEVU3_CHECK_SCHEDULED TRUE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _zuvedevu3_check_cuda_sources)
endif()
unset(_zuvedevu3_check_scheduled)
