# Compiles and runs every code block of the user guide that is marked as a whole program body
# (a line `<!-- docs-snippet -->` right before its ```cpp fence), so the guide's examples stay
# true: each block becomes the body of main() after `#include <zuvedevu3/zuvedevu3.h>`, built
# against an install of this build with the flags its pkg-config file gives.
#
# -DGUIDE=<folder of .md pages> -DPREFIX=<an install of this build> -DWORK=<scratch folder>
# -DCXX=<compiler> -DFLAGS=<;-list of extra compile and link flags, e.g. the sanitizers'>

file(REMOVE_RECURSE ${WORK})
set(prefix ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
                        pkg-config --cflags --libs zuvedevu3
                RESULT_VARIABLE rc OUTPUT_VARIABLE pc ERROR_VARIABLE err
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config found no zuvedevu3 in ${prefix}:\n${err}")
endif()
separate_arguments(pc UNIX_COMMAND "${pc}")

file(GLOB pages ${GUIDE}/*.md)
set(count 0)
foreach(page ${pages})
  file(READ ${page} text)
  get_filename_component(name ${page} NAME_WE)
  set(index 0)
  while(text MATCHES "<!-- docs-snippet -->\n```cpp\n")
    string(FIND "${text}" "<!-- docs-snippet -->\n```cpp\n" at)
    string(SUBSTRING "${text}" ${at} -1 text)
    string(FIND "${text}" "```cpp\n" open)
    math(EXPR start "${open} + 7")
    string(SUBSTRING "${text}" ${start} -1 text)
    string(FIND "${text}" "```" close)
    if(close LESS 0)
      message(FATAL_ERROR "${page}: a marked code block has no closing fence")
    endif()
    string(SUBSTRING "${text}" 0 ${close} body)
    string(SUBSTRING "${text}" ${close} -1 text)
    math(EXPR index "${index} + 1")
    math(EXPR count "${count} + 1")
    set(src ${WORK}/${name}_${index}.cpp)
    file(WRITE ${src} "#include <zuvedevu3/zuvedevu3.h>\n\nint main() {\n${body}}\n")
    # Examples name values they do not go on to use: only that warning is let through.
    execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -Wno-unused-variable
                            -Wno-unused-but-set-variable ${FLAGS} ${src} ${pc}
                            -o ${WORK}/${name}_${index}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${page}: marked block ${index} does not compile:\n${body}\n${out}")
    endif()
    execute_process(COMMAND ${WORK}/${name}_${index} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${page}: marked block ${index} exits with ${rc}:\n${body}\n${out}")
    endif()
    message(STATUS "${name}.md block ${index}: compiles and runs")
  endwhile()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no marked code block in ${GUIDE}")
endif()
message(STATUS "${count} marked blocks of the guide compile and run")
