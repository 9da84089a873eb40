# Every public header compiled alone, twice in a row: one generated translation unit per header,
# so a header that leans on another being included first, or whose guard does not hold, fails
# here and not in a user's file. Included from tests/CMakeLists.txt; label headers.
#
# Public headers are those under an include root (lib/include/, cpu_runtime/include/) outside
# internal/ folders.

# Header paths as users include them (zuvedevu3/...), from each include root.
set(public_headers "")
foreach(root lib/include cpu_runtime/include)
  set(dir ${PROJECT_SOURCE_DIR}/${root})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
  list(FILTER found EXCLUDE REGEX "(^|/)internal/")
  list(APPEND public_headers ${found})
endforeach()

set(header_flags -std=c++17 -fsyntax-only -Wall -Wextra)
if(ZUVEDEVU3_WERROR)
  list(APPEND header_flags -Werror)
endif()
foreach(header ${public_headers})
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/headers/${header}.cpp)
  file(CONFIGURE OUTPUT ${unit}
       CONTENT "// Generated: <${header}> alone.\n#include <${header}>\n#include <${header}>\n")
  add_test(NAME header_${header}
           COMMAND ${CMAKE_CXX_COMPILER} ${header_flags} ${ZUVEDEVU3_INCLUDE_FLAGS} ${unit})
  set_tests_properties(header_${header} PROPERTIES LABELS headers)
endforeach()
