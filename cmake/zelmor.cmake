# zelmor_library(NAME SOURCES ... [DEPS ...])
#   One library of the project; includes are written from the repository root.
function(zelmor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Units of one library share most of their headers and the templates they
  # instantiate: compiled four to a unit they cost about half the CPU time.
  # Names private to a source file must therefore be unique within its
  # library (or the file sets SKIP_UNITY_BUILD_INCLUSION).
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  # A unit of several files is a generated file that includes them, so to
  # the compiler each source file is a header, and it warns of a type that
  # holds a file's private types: a fault in a header, not in a source file.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # The layering check reads every library's folder and links (tests/layers).
  set_property(GLOBAL APPEND PROPERTY ZELMOR_LIBRARY_TARGETS ${name})
endfunction()

# zelmor_tests(NAME SOURCES ... [DEPS ...])
#   A GoogleTest executable whose tests CTest discovers when the tests run.
function(zelmor_tests name)
  if(NOT ZELMOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test units share most of their headers and templates: compiled four to a
  # unit they cost less than half the CPU time. Names private to a test file
  # must therefore be unique within its program.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # A sanitized program lists its tests slowly on a loaded machine.
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "ZELMOR_NO_REAL_IO=1")
endfunction()

# zelmor_fuzz_target(NAME SOURCE file DEPS ...)
#   A fuzz driver defining `void fuzz_one(const std::uint8_t*, std::size_t)`.
#   The same driver is built into the ordinary build, where a test replays the
#   saved corpus in fuzz/NAME/corpus, and into the fuzz build (scripts/fuzz),
#   where AFL++ drives it.
function(zelmor_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  add_executable(fuzz-${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/fuzz_main.cpp)
  target_link_libraries(fuzz-${name} PRIVATE ${ARG_DEPS})
  set_target_properties(fuzz-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ZELMOR_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/fuzz/${name}/corpus)
    add_test(NAME fuzz-corpus-${name}
             COMMAND fuzz-${name} ${PROJECT_SOURCE_DIR}/fuzz/${name}/corpus)
  endif()
endfunction()

# zelmor_bench(NAME SOURCES ... DEPS ...)
#   A benchmark executable bench-NAME, run by `make bench`.
function(zelmor_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench-${name} ${ARG_SOURCES})
  target_link_libraries(bench-${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(bench-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(ZELMOR_SANITIZE)
    # In the sanitized build the benchmarks are only compiled and linked, to
    # keep them building: their own units need neither the checks nor debug
    # information, which take a third of their compile time.
    target_compile_options(bench-${name} PRIVATE -g0 -fno-sanitize=all)
  endif()
endfunction()

# zelmor_module(NAME SOURCES ... [DEPS ...])
#   One module of the program (namespace zelmor::NAME), as library zelmor-NAME,
#   linked into the executable.
function(zelmor_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  zelmor_library(zelmor-${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZELMOR_MODULE_TARGETS zelmor-${name})
endfunction()

# zelmor_netns_tests(NAME SOURCES ... [DEPS ...])
#   A GoogleTest executable that runs whole as one test inside a private
#   network namespace with loopback alone (tests/support/in_netns.sh), for
#   tests that talk to servers of their own; the test support folder is
#   ZELMOR_TEST_SUPPORT_DIR.
function(zelmor_netns_tests name)
  if(NOT ZELMOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_definitions(${name} PRIVATE ZELMOR_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/in_netns.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ZELMOR_NO_REAL_IO=1" TIMEOUT 180)
endfunction()

# zelmor_headers_of(TARGET SCOPE IMPORTED)
#   The headers of an imported library without linking it: the layer opens
#   the library itself at its first use (ovanti-base/module.hpp), so that
#   commands that never use it never load it.
function(zelmor_headers_of name scope imported)
  target_include_directories(${name} SYSTEM ${scope} $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${name} ${scope} $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${name} ${scope} $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
endfunction()
