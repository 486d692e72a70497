# Build helpers shared by every module file and every piece of signal code.

# Signal code is bit-exact and repeatable: no fused multiply-add, no fast-math.
set(KVX_SIGNAL_FLAGS -ffp-contract=off -fno-fast-math)

# kvx_object_library(name sources...): an object library of signal code.
# Registration units must stay object libraries: a static archive would let the
# linker drop the static initialisers that register modules.
function(kvx_object_library name)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${KVX_SIGNAL_FLAGS} -Wall -Wextra)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# kvx_module_file(Name [TEST_ONLY] OBJECTS objlib... [SOURCES src...] [LIBS lib...]):
# a plug-in module file Name.kvx that exports MP_GetFactory and nothing else.
# Deliverables land in <build>/kvx; TEST_ONLY files (fixtures and probes of the
# test suite) in <build>/test-kvx, apart from what users load.
function(kvx_module_file name)
  cmake_parse_arguments(K "TEST_ONLY" "" "OBJECTS;SOURCES;LIBS" ${ARGN})
  if(K_TEST_ONLY)
    set(output_dir ${PROJECT_BINARY_DIR}/test-kvx)
  else()
    set(output_dir ${PROJECT_BINARY_DIR}/kvx)
  endif()
  set(objs)
  foreach(o IN LISTS K_OBJECTS)
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  add_library(${name} MODULE ${K_SOURCES} ${objs})
  target_link_libraries(${name} PRIVATE ${K_LIBS})
  target_compile_options(${name} PRIVATE ${KVX_SIGNAL_FLAGS} -Wall -Wextra)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".kvx"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${output_dir})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/kvx.map
    -Wl,--no-undefined -Wl,-z,defs)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/kvx.map)
  set_property(GLOBAL APPEND PROPERTY KVX_MODULE_FILES ${name})
endfunction()

# Adds each subdirectory; a folder that is missing is an error, so a typo or a
# lost folder never drops part of the build silently. KVX_SKIP_DIRS (paths
# relative to the source root) leaves folders out on purpose.
set(KVX_SKIP_DIRS "" CACHE STRING "Source subdirectories to leave out of the build")
function(kvx_add_subdirectories)
  foreach(d IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    if(rel IN_LIST KVX_SKIP_DIRS)
      continue()
    endif()
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      message(FATAL_ERROR "kvx_add_subdirectories: ${rel}/CMakeLists.txt does not exist")
    endif()
    add_subdirectory(${d})
  endforeach()
endfunction()
