# The include check of the layers in cmake/layers.cmake. Reads every #include
# of every layer's files and fails, listing each offence, when a file
#  - includes a header of a layer that its own layer does not name after
#    USES (a layer above it, a peer, or a lower one it has not declared),
#  - includes a file of the source tree that belongs to no layer,
#  - includes <jni.h> and its layer is not a JNI layer.
# It fails as well when a layer names a layer after USES that none of its
# files includes, so that the table stays exact, and when files include each
# other in a circle (a file and its header count as one: a.cpp including b.h
# while b.cpp includes a.h is a circle), which the layer order cannot see
# inside one layer. Writes VATIX_STAMP, with what it counted, when all is
# well.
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
# The graph of the files: one node per file without its extension, its
# edges in VATIX_EDGES_<node> (the other nodes its files include).
set(nodes "")
set(edge_count 0)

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

      string(REGEX REPLACE "\\.[^./]*$" "" from_node "${file}")
      string(REGEX REPLACE "\\.[^./]*$" "" to_node "${path}")
      if(NOT from_node STREQUAL to_node)
        list(APPEND nodes ${from_node} ${to_node})
        if(NOT to_node IN_LIST VATIX_EDGES_${from_node})
          list(APPEND VATIX_EDGES_${from_node} ${to_node})
          math(EXPR edge_count "${edge_count} + 1")
        endif()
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

# Takes away from the list named list_var every node whose includes lead nowhere in
# it, until none is left to take.
function(prune_leaves list_var)
  set(left ${${list_var}})
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    set(next "")
    foreach(node IN LISTS left)
      set(leads FALSE)
      foreach(to IN LISTS VATIX_EDGES_${node})
        if(to IN_LIST left)
          set(leads TRUE)
          break()
        endif()
      endforeach()
      if(leads)
        list(APPEND next ${node})
      else()
        set(changed TRUE)
      endif()
    endforeach()
    set(left ${next})
  endwhile()
  set(${list_var} ${left} PARENT_SCOPE)
endfunction()

# Circles: nodes that include nothing left are taken away until none is;
# what stays lies on a circle or leads into one. One circle is then found by
# walking from a node that stays along includes that stay, until a node
# comes round again.
list(REMOVE_DUPLICATES nodes)
list(LENGTH nodes node_count)

set(left ${nodes})
prune_leaves(left)
while(left)
  list(GET left 0 node)
  set(path "")
  while(NOT node IN_LIST path)
    list(APPEND path ${node})
    foreach(to IN LISTS VATIX_EDGES_${node})
      if(to IN_LIST left)
        set(node ${to})
        break()
      endif()
    endforeach()
  endwhile()
  list(FIND path ${node} start)
  list(SUBLIST path ${start} -1 circle)
  list(APPEND circle ${node})
  list(JOIN circle " -> " text)
  list(APPEND errors "files include each other in a circle: ${text}")
  # Each circle is reported once: its files leave the graph.
  list(REMOVE_ITEM left ${circle})
  prune_leaves(left)
endwhile()

if(errors)
  list(LENGTH errors count)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "layer check: ${count} offence(s) against the layer order:\n  ${text}\n")
endif()
set(summary "${node_count} files, ${edge_count} includes between them: 0 upward, 0 circles")
message(STATUS "layer check: ${summary}")
if(VATIX_STAMP)
  file(WRITE ${VATIX_STAMP} "includes follow the layer order: ${summary}\n")
endif()
