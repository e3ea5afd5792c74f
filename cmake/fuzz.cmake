# Fuzz targets.  Every reader of untrusted files has a libFuzzer target
# beside it (LLVMFuzzerTestOneInput), declared with quen_fuzz_target():
#
#   normal build          the target with a replay main, under the address
#                         and undefined-behaviour sanitizers (float-cast-
#                         overflow included) when the compiler has them; CTest
#                         replays its seed corpus as the test
#                         <folder>.fuzz_replay.<name> (<folder> is the
#                         declaring folder with dots for slashes:
#                         analysis.model.fuzz_replay.basis), and runs the
#                         libFuzzer build of it (below) for
#                         QUEN_FUZZ_CI_SECONDS as the test fuzz.<name>,
#                         skipped when that build is missing
#   -DQUEN_LIBFUZZER=ON   (with clang) the same sources linked with
#                         libFuzzer as bin/fuzz_<name>, built together by the
#                         target fuzz_all, and listed with their corpora in
#                         fuzz-targets.txt for dev/fuzz.sh; nothing else of
#                         the project is built
#
# dev/fuzz.sh makes the libFuzzer build (in build/fuzz) and runs the
# targets; `make fuzz` and `make test` call it.

option(QUEN_LIBFUZZER "Build the fuzz targets with libFuzzer (clang) instead of a replay main" OFF)
set(QUEN_FUZZ_CI_SECONDS 30 CACHE STRING "Seconds that CTest runs each libFuzzer target")
set(QUEN_FUZZ_BUILD_DIR ${CMAKE_BINARY_DIR}/fuzz CACHE PATH
    "The libFuzzer build whose targets CTest runs")

# float-cast-overflow: GCC's `undefined` leaves it out.
set(QUEN_SANITIZE address,undefined,float-cast-overflow)
set(QUEN_SANITIZER_FLAGS -fsanitize=${QUEN_SANITIZE} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

include(CheckCXXSourceCompiles)
if(QUEN_LIBFUZZER)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,${QUEN_SANITIZE}")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,${QUEN_SANITIZE}")
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] QUEN_HAVE_LIBFUZZER)
  if(NOT QUEN_HAVE_LIBFUZZER)
    message(FATAL_ERROR "QUEN_LIBFUZZER needs a compiler with -fsanitize=fuzzer "
      "(Debian packages clang and libclang-rt-14-dev)")
  endif()
  add_custom_target(fuzz_all)
  set(QUEN_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
  file(WRITE ${QUEN_FUZZ_LIST} "")
else()
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=${QUEN_SANITIZE}")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=${QUEN_SANITIZE}")
  check_cxx_source_compiles("int main() { return 0; }" QUEN_HAVE_SANITIZERS)
endif()
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

# The main of every replay program: it feeds each input file to the target's
# LLVMFuzzerTestOneInput.
set(QUEN_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)

# quen_fuzz_target(NAME <name> REPLAY <target> SOURCES <file>...
#                  [INCLUDES <dir>...] [LIBRARIES <lib>...]
#                  [DEFINITIONS <def>...] CORPUS <dir-or-file>...
#                  [DICT <file>] [OPTIONS <libFuzzer option>...])
#
# NAME names the target in the libFuzzer build (fuzz_<name>), its CTest run
# (fuzz.<name>) and its corpus replay (<folder>.fuzz_replay.<name>); REPLAY
# is the replay program of the normal build.  SOURCES hold
# the parser's own sources, so that they run under the sanitizers too;
# LIBRARIES are linked as they are.  The first CORPUS entry is the seed
# directory; DICT is a libFuzzer dictionary; OPTIONS are further options of
# the libFuzzer runs (-max_len=2048).
function(quen_fuzz_target)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;REPLAY;DICT"
    "SOURCES;INCLUDES;LIBRARIES;DEFINITIONS;CORPUS;OPTIONS")
  if(QUEN_LIBFUZZER)
    set(target fuzz_${ARG_NAME})
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,${QUEN_SANITIZE}
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,${QUEN_SANITIZE})
    add_dependencies(fuzz_all ${target})
    # One line per target: name, program, seed corpora, options (both
    # comma-separated), dictionary.
    string(REPLACE ";" "," corpus "${ARG_CORPUS}")
    string(REPLACE ";" "," options "-timeout=20,${ARG_OPTIONS}")
    file(APPEND ${QUEN_FUZZ_LIST}
      "${ARG_NAME} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target} ${corpus} ${options} ${ARG_DICT}\n")
  else()
    set(target ${ARG_REPLAY})
    add_executable(${target} ${ARG_SOURCES} ${QUEN_FUZZ_REPLAY_MAIN})
    quen_warnings(${target})
    if(QUEN_HAVE_SANITIZERS)
      target_compile_options(${target} PRIVATE ${QUEN_SANITIZER_FLAGS})
      target_link_options(${target} PRIVATE -fsanitize=${QUEN_SANITIZE})
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "." folder "${folder}")
    set(test ${folder}.fuzz_replay.${ARG_NAME})
    add_test(NAME ${test} COMMAND ${target} ${ARG_CORPUS})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    add_test(NAME fuzz.${ARG_NAME}
      COMMAND ${PROJECT_SOURCE_DIR}/dev/fuzz.sh --build-dir ${QUEN_FUZZ_BUILD_DIR}
              --no-build --seconds ${QUEN_FUZZ_CI_SECONDS} ${ARG_NAME})
    math(EXPR timeout "${QUEN_FUZZ_CI_SECONDS} * 3 + 60")
    set_tests_properties(fuzz.${ARG_NAME} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
  endif()
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
endfunction()
