# libFuzzer targets. The main build uses g++; a fuzzer is built apart with
# clang++ -fsanitize=fuzzer,address,undefined by a custom command, when
# clang++ links such a program (probed once per build tree). Every bounded
# fuzz run lasts SAMPLEFILE_FUZZ_SECONDS (.ci/sanitize sets it); for a long run
# configure with -DSAMPLEFILE_FUZZ_SECONDS=600.
#
#   KVX_FUZZERS_AVAILABLE   ON when kvx_add_fuzzer can build fuzzers
#   kvx_add_fuzzer(<target> OUTPUT <file name> SOURCES <files...>
#                  [DEPENDS <files...>] [COMMENT <text>])
#       builds ${CMAKE_CURRENT_BINARY_DIR}/<file name> from the sources
#       (relative paths are taken from the current source directory) as part
#       of ALL, under the custom target <target>, and sets <target>_PATH to
#       the program's path in the caller's scope.
set(SAMPLEFILE_FUZZ_SECONDS 5 CACHE STRING "Duration of each bounded fuzz run, in seconds")

find_program(KVX_FUZZ_CLANGXX NAMES clang++ clang++-14)
if(KVX_FUZZ_CLANGXX AND NOT DEFINED KVX_FUZZER_WORKS)
  set(_probe ${CMAKE_BINARY_DIR}/fuzzer-probe)
  file(MAKE_DIRECTORY ${_probe})
  file(WRITE ${_probe}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${KVX_FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
    WORKING_DIRECTORY ${_probe}
    RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_probe_result EQUAL 0)
    set(KVX_FUZZER_WORKS ON CACHE INTERNAL "clang++ builds libFuzzer programs")
  else()
    set(KVX_FUZZER_WORKS OFF CACHE INTERNAL "clang++ builds libFuzzer programs")
  endif()
endif()

if(KVX_FUZZ_CLANGXX AND KVX_FUZZER_WORKS)
  set(KVX_FUZZERS_AVAILABLE ON)
else()
  set(KVX_FUZZERS_AVAILABLE OFF)
endif()

function(kvx_add_fuzzer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;COMMENT" "SOURCES;DEPENDS")
  if(NOT KVX_FUZZERS_AVAILABLE)
    message(FATAL_ERROR "kvx_add_fuzzer(${target}): clang++ with libFuzzer not available")
  endif()
  if(NOT arg_OUTPUT OR NOT arg_SOURCES)
    message(FATAL_ERROR "kvx_add_fuzzer(${target}): OUTPUT and SOURCES are required")
  endif()
  if(NOT arg_COMMENT)
    set(arg_COMMENT "Building ${arg_OUTPUT} with clang++")
  endif()
  set(_sources)
  foreach(_file IN LISTS arg_SOURCES)
    get_filename_component(_file ${_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _sources ${_file})
  endforeach()
  set(_depends)
  foreach(_file IN LISTS arg_DEPENDS)
    get_filename_component(_file ${_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _depends ${_file})
  endforeach()
  set(_fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT})
  add_custom_command(
    OUTPUT ${_fuzzer}
    COMMAND ${KVX_FUZZ_CLANGXX} -std=c++20 -O1 -g -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -ffp-contract=off -I${PROJECT_SOURCE_DIR} ${_sources} -o ${_fuzzer}
    DEPENDS ${_sources} ${_depends}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${_fuzzer})
  set(${target}_PATH ${_fuzzer} PARENT_SCOPE)
endfunction()
