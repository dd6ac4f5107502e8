# The layer check on a copy of the source tree: as it is, it passes and
# counts no circle; with two files that include each other's headers (a
# circle inside one layer, which the layer order cannot see), it fails and
# names both files.
#
#   cmake -DVATIX_SOURCE_DIR=<dir> -DWORK_DIR=<scratch dir> -P circle_check.cmake
cmake_minimum_required(VERSION 3.20)
include(${VATIX_SOURCE_DIR}/cmake/layers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
foreach(layer IN LISTS VATIX_LAYERS)
  vatix_layer_sources(${layer} ${VATIX_SOURCE_DIR} files)
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    file(COPY ${VATIX_SOURCE_DIR}/${file} DESTINATION ${WORK_DIR}/${dir})
  endforeach()
endforeach()

function(run_check out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DVATIX_SOURCE_DIR=${WORK_DIR}
                    -P ${VATIX_SOURCE_DIR}/cmake/check-layers.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

run_check(rc text)
if(NOT rc EQUAL 0 OR NOT text MATCHES "0 upward, 0 circles")
  message(FATAL_ERROR "the tree as it is should pass with no circle:\n${text}")
endif()

# base/fields.cpp includes cleanfilename.h, and cleanfilename.cpp fields.h.
file(APPEND ${WORK_DIR}/base/fields.cpp "#include \"base/cleanfilename.h\"\n")
file(APPEND ${WORK_DIR}/base/cleanfilename.cpp "#include \"base/fields.h\"\n")
run_check(rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "a circle of two files was not found:\n${text}")
endif()
if(NOT text MATCHES "files include each other in a circle: base/(cleanfilename -> base/fields -> base/cleanfilename|fields -> base/cleanfilename -> base/fields)")
  message(FATAL_ERROR "the circle is not named as it should be:\n${text}")
endif()
string(REGEX MATCHALL "in a circle" found "${text}")
list(LENGTH found count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "one circle reported ${count} times:\n${text}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
