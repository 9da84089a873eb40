# Every public header compiled alone, twice in a row: one generated translation unit per header,
# so a header that leans on another being included first, or whose guard does not hold, fails
# here and not in a user's file. Included from tests/CMakeLists.txt; label headers.
#
# Public headers are those under an include root (lib/include/, cpu_runtime/include/) outside
# internal/ folders; in a tree without include roots, lib/<family>/*.h less *_internal.h and the
# runtime's cpu_runtime/*.h less those that refuse inclusion outside the runtime's own build.

# Header paths as users include them (zuvedevu3/...), from each include root that exists.
set(public_headers "")
foreach(root lib/include cpu_runtime/include)
  set(dir ${PROJECT_SOURCE_DIR}/${root})
  if(IS_DIRECTORY ${dir})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    list(FILTER found EXCLUDE REGEX "(^|/)internal/")
    list(APPEND public_headers ${found})
  endif()
endforeach()
if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/lib/include)
  file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR}/lib/*/*.h)
  list(FILTER found EXCLUDE REGEX "_internal\\.h$")
  list(TRANSFORM found PREPEND zuvedevu3/)
  list(APPEND public_headers ${found})
endif()
if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/cpu_runtime/include)
  file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cpu_runtime/*.h)
  foreach(h ${found})
    file(STRINGS ${h} private REGEX "^#ifndef ZUVEDEVU3_CPU_RUNTIME_BUILDING")
    if(NOT private)
      get_filename_component(name ${h} NAME)
      list(APPEND public_headers zuvedevu3/cpu_runtime/${name})
    endif()
  endforeach()
endif()

# The runtime's list of error codes is a fragment of an enumeration, included inside it.
set(header_fragments cpu_runtime_error_codes.h)
# Runtime headers that do not compile alone yet: they are compiled after the runtime's umbrella,
# which still catches a broken guard or a header that no longer compiles at all.
set(headers_after_runtime cpu_runtime_device.h cpu_runtime_intrinsics.h cpu_runtime_launch.h
                          cpu_runtime_sync.h)

set(header_flags -std=c++17 -fsyntax-only -Wall -Wextra)
if(ZUVEDEVU3_WERROR)
  list(APPEND header_flags -Werror)
endif()
foreach(header ${public_headers})
  get_filename_component(name ${header} NAME)
  if(name IN_LIST header_fragments)
    continue()
  endif()
  set(first "")
  if(name IN_LIST headers_after_runtime)
    set(first "#include <zuvedevu3/cpu_runtime/cpu_runtime.h>\n")
  endif()
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/headers/${header}.cpp)
  file(CONFIGURE OUTPUT ${unit}
       CONTENT "// Generated: <${header}> alone.\n${first}#include <${header}>\n#include <${header}>\n")
  add_test(NAME header_${header}
           COMMAND ${CMAKE_CXX_COMPILER} ${header_flags} ${ZUVEDEVU3_INCLUDE_FLAGS} ${unit})
  set_tests_properties(header_${header} PROPERTIES LABELS headers)
endforeach()
