# The layers of the library and what each may use. This table is the one
# list of the order: the build makes one library per layer from it and links
# each to the layers it names after USES, and the layer check
# (cmake/check-layers.cmake) fails the build when a file includes a header of
# a layer that its own layer does not name here.
#
#   vatix_layer(<name> LEVEL <n> [FILES <file>...] [USES <layer>...] [JNI]
#               [SHARED <library>] [REGISTRY <folder>])
#
# A layer is the folder <name>/ of the source tree, or the files named after
# FILES, which then belong to that layer and not to their folder's. Each
# layer named after USES must stand on a lower LEVEL; layers on one level are
# peers and use neither each other nor anything above. JNI: the layer's files
# may include <jni.h> themselves (any layer may reach the host through
# bridge/). SHARED: the layer is the shared library the host loads, under
# that name; the other layers are static libraries named vatix_<name>.
# REGISTRY: the files of <name>/<folder>/ belong to the layer as well; each
# defines one entry of a table that nothing names, which a source generated
# by the build collects (cmake/core.cmake), so that adding an entry is adding
# a file.
#
# Loaded by the build and by the check script (cmake -P), so it only sets
# variables.

set(VATIX_LAYERS "")

macro(vatix_layer name)
  cmake_parse_arguments(_vl "JNI" "LEVEL;SHARED;REGISTRY" "FILES;USES" ${ARGN})
  if(NOT "${_vl_LEVEL}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "layer ${name}: LEVEL must be a number")
  endif()
  foreach(_vl_use IN LISTS _vl_USES)
    if(NOT "${_vl_use}" IN_LIST VATIX_LAYERS)
      message(FATAL_ERROR "layer ${name} uses ${_vl_use}, which is not a layer listed before it")
    endif()
    if(NOT VATIX_LAYER_${_vl_use}_LEVEL LESS _vl_LEVEL)
      message(FATAL_ERROR "layer ${name} (level ${_vl_LEVEL}) uses ${_vl_use} (level "
        "${VATIX_LAYER_${_vl_use}_LEVEL}), which does not stand below it")
    endif()
  endforeach()
  list(APPEND VATIX_LAYERS ${name})
  set(VATIX_LAYER_${name}_LEVEL ${_vl_LEVEL})
  set(VATIX_LAYER_${name}_FILES ${_vl_FILES})
  set(VATIX_LAYER_${name}_USES ${_vl_USES})
  set(VATIX_LAYER_${name}_JNI ${_vl_JNI})
  set(VATIX_LAYER_${name}_SHARED ${_vl_SHARED})
  set(VATIX_LAYER_${name}_REGISTRY ${_vl_REGISTRY})
endmacro()

vatix_layer(base        LEVEL 0)
vatix_layer(bridge      LEVEL 1 USES base JNI)
vatix_layer(numeric     LEVEL 2 USES base)
vatix_layer(resources   LEVEL 3 USES base)
vatix_layer(acquisition LEVEL 4 USES base bridge resources REGISTRY kinds)
vatix_layer(diagnosis   LEVEL 4 USES base resources)
vatix_layer(prediction  LEVEL 5 USES base bridge numeric resources diagnosis)
vatix_layer(trendviewer LEVEL 6 USES base bridge resources prediction JNI)
vatix_layer(agent       LEVEL 7 USES base bridge resources acquisition prediction trendviewer)
vatix_layer(jni         LEVEL 8 USES bridge resources prediction agent trendviewer JNI SHARED Vatixagent)

# vatix_layer_sources(<layer> <source dir> <out var>): the layer's files
# (.cpp and .h), relative to the source directory, sorted.
function(vatix_layer_sources layer dir out)
  set(files ${VATIX_LAYER_${layer}_FILES})
  if(NOT files)
    set(rerun "")
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      set(rerun CONFIGURE_DEPENDS)
    endif()
    set(patterns ${dir}/${layer}/*.cpp ${dir}/${layer}/*.h)
    if(VATIX_LAYER_${layer}_REGISTRY)
      set(registry ${dir}/${layer}/${VATIX_LAYER_${layer}_REGISTRY})
      list(APPEND patterns ${registry}/*.cpp ${registry}/*.h)
    endif()
    file(GLOB files RELATIVE ${dir} ${rerun} ${patterns})
    # Files that another layer names are that layer's.
    foreach(other IN LISTS VATIX_LAYERS)
      if(VATIX_LAYER_${other}_FILES)
        list(REMOVE_ITEM files ${VATIX_LAYER_${other}_FILES})
      endif()
    endforeach()
  endif()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# vatix_layer_of(<file> <out var>): the layer a file (relative to the source
# directory) belongs to, or empty when it belongs to none.
function(vatix_layer_of file out)
  set(found "")
  foreach(layer IN LISTS VATIX_LAYERS)
    if(file IN_LIST VATIX_LAYER_${layer}_FILES)
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REGEX MATCH "^[^/]+/[^/]+$" flat "${file}")
  string(REGEX MATCH "^[^/]+/[^/]+/[^/]+$" nested "${file}")
  string(REGEX REPLACE "/.*" "" folder "${file}")
  if(flat)
    if(folder IN_LIST VATIX_LAYERS AND NOT VATIX_LAYER_${folder}_FILES)
      set(found ${folder})
    endif()
  elseif(nested AND folder IN_LIST VATIX_LAYERS AND VATIX_LAYER_${folder}_REGISTRY)
    # A file of the layer's registry folder.
    string(REGEX REPLACE "^[^/]+/([^/]+)/.*" "\\1" sub "${file}")
    if(sub STREQUAL VATIX_LAYER_${folder}_REGISTRY)
      set(found ${folder})
    endif()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
