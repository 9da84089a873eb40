# Builds and runs the README's first program as its text says, so the README cannot drift from
# the library: the program, its CMake project and its pkg-config line are read from between the
# README's marker comments, the tests' shared install of the build is used, and each build of the
# program must print the output the README shows.
#
# -DREADME=... -DPREFIX=<an install of this build> -DWORK=<scratch folder> -DGENERATOR=...
# -DCXX=<compiler> -DFLAGS=<;-list of extra compile and link flags, e.g. the sanitizers'>

# The text between <!-- readme-<name>:begin --> and its :end, without the code fence.
function(readme_block text name out)
  string(REGEX MATCH "<!-- readme-${name}:begin -->\n```[a-z]*\n(.*)```\n<!-- readme-${name}:end -->"
         block "${text}")
  if(NOT block)
    message(FATAL_ERROR "README: no code block between <!-- readme-${name}:begin --> and :end")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Runs a command (a ;-list), stops with its output when it fails.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# The program's standard output must be the README's, line for line.
function(check_output what expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the program exited with ${rc}:\n${out}${err}")
  endif()
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${what}: the program printed\n${out}\nwhere the README shows\n${expected}")
  endif()
  message(STATUS "${what}: the README's output")
endfunction()

file(READ ${README} text)
readme_block("${text}" first-program program)
readme_block("${text}" first-output expected)
readme_block("${text}" first-cmake project)
readme_block("${text}" first-pkgconfig pkgconfig_line)

file(REMOVE_RECURSE ${WORK})
set(src ${WORK}/src)
file(MAKE_DIRECTORY ${src})
file(WRITE ${src}/first.cu "${program}")
file(WRITE ${src}/CMakeLists.txt "${project}")
set(prefix ${PREFIX}) # the tests' shared install of this build

# With CMake, as the README configures it; warnings are errors for the README's code.
list(JOIN FLAGS " " flags)
set(warnings "-Wall -Wextra -Werror")
run("configuring the README's CMake project"
    ${CMAKE_COMMAND} -S ${src} -B ${WORK}/cmake -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${warnings} ${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("building the README's CMake project" ${CMAKE_COMMAND} --build ${WORK}/cmake)
check_output("CMake build" "${expected}" ${WORK}/cmake/first)

# With pkg-config: the README's line as written, in the folder of first.cu, with the installed
# driver and .pc first on the search paths; the driver calls this build's compiler (with the
# extra flags) through a wrapper.
set(wrapper ${WORK}/cxx)
file(WRITE ${wrapper} "#!/bin/sh\nexec \"${CXX}\" ${warnings} ${flags} \"$@\"\n")
file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
string(STRIP "${pkgconfig_line}" pkgconfig_line)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${prefix}/bin:$ENV{PATH}"
          "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig" "ZUVEDEVU3_CXX=${wrapper}"
          sh -c "${pkgconfig_line}"
  WORKING_DIRECTORY ${src} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's pkg-config line failed (${rc}):\n${pkgconfig_line}\n${out}${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "pkg-config build: the program printed\n${out}\nwhere the README shows\n${expected}")
endif()
message(STATUS "pkg-config build: the README's output")
