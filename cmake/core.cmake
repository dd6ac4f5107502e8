# The library, one target per layer of cmake/layers.cmake:
#  - vatix_<layer>: a static library of the layer's files, linked PRIVATE to
#    the static libraries of the layers it uses;
#  - vatix_check_<layer>: a shared object (built, never installed) of all of
#    the layer's objects and only the layers it uses, linked with
#    --no-undefined, so that a call or a global of any other layer fails the
#    link;
#  - the SHARED layer: the shared library the host loads (its link is its
#    own check);
#  - vatix_core: all static layers together, for tests, tools and benchmarks;
#  - vatix_layer_check: the include scan of every layer's files, run by the
#    build whenever one of them changes.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# What a layer needs beyond other layers and the threads library, which
# every layer links: LAPACK and BLAS for the numerics.
set(VATIX_LAYER_numeric_LIBRARIES LAPACK::LAPACK BLAS::BLAS)

function(vatix_layer_compile_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

set(_vatix_all_layer_files "")
set(_vatix_static_layers "")
foreach(layer IN LISTS VATIX_LAYERS)
  vatix_layer_sources(${layer} ${CMAKE_SOURCE_DIR} files)
  list(APPEND _vatix_all_layer_files ${files})
  list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/)
  set(uses "")
  foreach(use IN LISTS VATIX_LAYER_${layer}_USES)
    list(APPEND uses vatix_${use})
  endforeach()

  if(VATIX_LAYER_${layer}_SHARED)
    set(lib ${VATIX_LAYER_${layer}_SHARED})
    add_library(${lib} SHARED ${files})
    vatix_layer_compile_options(${lib})
    target_link_libraries(${lib} PRIVATE ${uses} ${VATIX_LAYER_${layer}_LIBRARIES} Threads::Threads)
    # The library the host loads exports the JNI natives and nothing else.
    set_target_properties(${lib} PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/jni/exports.map)
    target_link_options(${lib} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/jni/exports.map -Wl,--no-undefined)
    continue()
  endif()

  add_library(vatix_${layer} STATIC ${files})
  vatix_layer_compile_options(vatix_${layer})
  target_include_directories(vatix_${layer} PUBLIC ${CMAKE_SOURCE_DIR})
  if(VATIX_LAYER_${layer}_JNI)
    # Its headers name JNI types, so whoever uses it sees them too.
    target_include_directories(vatix_${layer} PUBLIC ${JNI_INCLUDE_DIRS})
  endif()
  target_link_libraries(vatix_${layer} PRIVATE ${uses} ${VATIX_LAYER_${layer}_LIBRARIES} Threads::Threads)
  list(APPEND _vatix_static_layers vatix_${layer})

  add_library(vatix_check_${layer} SHARED $<TARGET_OBJECTS:vatix_${layer}>)
  set_target_properties(vatix_check_${layer} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layercheck)
  target_link_libraries(vatix_check_${layer} PRIVATE ${uses} ${VATIX_LAYER_${layer}_LIBRARIES} Threads::Threads)
  target_link_options(vatix_check_${layer} PRIVATE -Wl,--no-undefined)
endforeach()

# Highest layer first, as a static link wants them.
add_library(vatix_core INTERFACE)
list(REVERSE _vatix_static_layers)
target_link_libraries(vatix_core INTERFACE ${_vatix_static_layers})

list(TRANSFORM _vatix_all_layer_files PREPEND ${CMAKE_SOURCE_DIR}/)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layercheck/includes.checked
  COMMAND ${CMAKE_COMMAND} -DVATIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DVATIX_STAMP=${CMAKE_BINARY_DIR}/layercheck/includes.checked
    -P ${CMAKE_CURRENT_LIST_DIR}/check-layers.cmake
  DEPENDS ${_vatix_all_layer_files} ${CMAKE_CURRENT_LIST_DIR}/layers.cmake
    ${CMAKE_CURRENT_LIST_DIR}/check-layers.cmake
  COMMENT "Checking that every layer includes only the layers it uses"
  VERBATIM)
add_custom_target(vatix_layer_check ALL DEPENDS ${CMAKE_BINARY_DIR}/layercheck/includes.checked)
