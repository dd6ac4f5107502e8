# The include check of the layers in cmake/layers.cmake. Reads every #include
# of every layer's files and fails, listing each offence, when a file
#  - includes a header of a layer that its own layer does not name after
#    USES (a layer above it, a peer, or a lower one it has not declared),
#  - includes a file of the source tree that belongs to no layer,
#  - includes <jni.h> and its layer is not a JNI layer.
# It fails as well when a layer names a layer after USES that none of its
# files includes, so that the table stays exact. Writes VATIX_STAMP when all
# is well.
#
#   cmake -DVATIX_SOURCE_DIR=<dir> [-DVATIX_STAMP=<file>] -P check-layers.cmake
#
# The link checks (vatix_check_<layer>) catch what this cannot see: a call or
# a global reached through a declaration written outside the headers.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT VATIX_SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DVATIX_SOURCE_DIR=<dir> [-DVATIX_STAMP=<file>] -P check-layers.cmake")
endif()
if(VATIX_STAMP)
  file(REMOVE ${VATIX_STAMP})
endif()

set(errors "")

foreach(layer IN LISTS VATIX_LAYERS)
  set(level ${VATIX_LAYER_${layer}_LEVEL})
  set(used "")
  vatix_layer_sources(${layer} ${VATIX_SOURCE_DIR} files)
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${VATIX_SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"].*" "\\1;\\2" include "${line}")
      list(GET include 0 delimiter)
      list(GET include 1 header)

      # The included file, relative to the source directory: beside the
      # including file (quoted includes only), else from the source
      # directory, which is on every layer's include path. Anything else is a
      # system or generated header.
      set(path "")
      if(header STREQUAL "jni.h")
        set(path jni.h)
      elseif(delimiter STREQUAL "\"" AND EXISTS ${VATIX_SOURCE_DIR}/${dir}/${header})
        cmake_path(SET path NORMALIZE "${dir}/${header}")
      elseif(EXISTS ${VATIX_SOURCE_DIR}/${header})
        cmake_path(SET path NORMALIZE "${header}")
      endif()
      if(NOT path)
        continue()
      endif()

      if(path STREQUAL "jni.h")
        if(NOT VATIX_LAYER_${layer}_JNI)
          list(APPEND errors "${file}: includes <jni.h>, but layer ${layer} is not a JNI layer (reach the host through bridge/)")
        endif()
        continue()
      endif()

      vatix_layer_of(${path} to)
      if(NOT to)
        list(APPEND errors "${file}: includes ${path}, which belongs to no layer")
      elseif(to STREQUAL layer)
      elseif(to IN_LIST VATIX_LAYER_${layer}_USES)
        list(APPEND used ${to})
      else()
        set(to_level ${VATIX_LAYER_${to}_LEVEL})
        if(to_level GREATER level)
          set(why "which stands above it (level ${to_level} over ${level})")
        elseif(to_level EQUAL level)
          set(why "which is its peer (level ${level})")
        else()
          set(why "which it does not name after USES in cmake/layers.cmake")
        endif()
        list(APPEND errors "${file}: includes ${path}: layer ${layer} may not use layer ${to}, ${why}")
      endif()
    endforeach()
  endforeach()

  foreach(use IN LISTS VATIX_LAYER_${layer}_USES)
    if(NOT use IN_LIST used)
      list(APPEND errors "layer ${layer} names ${use} after USES in cmake/layers.cmake, but none of its files includes a header of ${use} (remove it there)")
    endif()
  endforeach()
endforeach()

if(errors)
  list(LENGTH errors count)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "layer check: ${count} offence(s) against the layer order:\n  ${text}\n")
endif()
if(VATIX_STAMP)
  file(WRITE ${VATIX_STAMP} "includes follow the layer order\n")
endif()
