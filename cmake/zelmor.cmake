# zelmor_unity(TARGET BATCH): compile TARGET's sources BATCH to a unit
# (ZELMOR_UNITY_BATCH when empty, all in one unit when 0).
set(ZELMOR_UNITY_BATCH 16 CACHE STRING "Source files compiled together in one unit")
function(zelmor_unity name batch)
  if(batch STREQUAL "")
    set(batch ${ZELMOR_UNITY_BATCH})
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# zelmor_library(NAME SOURCES ... [DEPS ...] [BATCH n])
#   One library of the project; includes are written from the repository root.
function(zelmor_library name)
  cmake_parse_arguments(ARG "" "BATCH" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Units of one library share most of their headers and the templates they
  # instantiate: compiled sixteen to a unit they cost about half the CPU time
  # of one by one (and two thirds of four by four). Names private to a source
  # file must therefore be unique within its library (or the file sets
  # SKIP_UNITY_BUILD_INCLUSION); BATCH gives a library smaller units.
  zelmor_unity(${name} "${ARG_BATCH}")
  # A unit of several files is a generated file that includes them, so to
  # the compiler each source file is a header, and it warns of a type that
  # holds a file's private types: a fault in a header, not in a source file.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # The layering check reads every library's folder and links (tests/layers).
  set_property(GLOBAL APPEND PROPERTY ZELMOR_LIBRARY_TARGETS ${name})
  # The window's libraries, by their folder, go into the window's module
  # (zelmor_window_module) rather than into the program.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(ovanti-zelmor/gui|platform/window)(/|$)")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set_property(GLOBAL APPEND PROPERTY ZELMOR_WINDOW_TARGETS ${name})
    # The module links the system libraries found here.
    zelmor_globalize("${ARG_DEPS};${ARG_PRIVATE_DEPS}")
  endif()
endfunction()

# zelmor_globalize(TARGETS): the libraries found in this folder among
# TARGETS are seen everywhere, for a target made elsewhere that links them.
function(zelmor_globalize deps)
  foreach(dep IN LISTS deps)
    if(TARGET ${dep})
      get_target_property(imported ${dep} IMPORTED)
      get_target_property(global ${dep} IMPORTED_GLOBAL)
      get_target_property(dep_dir ${dep} SOURCE_DIR)
      if(imported AND NOT global AND dep_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        set_target_properties(${dep} PROPERTIES IMPORTED_GLOBAL TRUE)
      endif()
    endif()
  endforeach()
endfunction()

# zelmor_tests(NAME SOURCES ... [DEPS ...] [BATCH n] [APART])
#   A GoogleTest executable whose tests CTest discovers when the tests run.
#   The modules of a wing of the program (ovanti-zelmor/WING/MODULE) give
#   their tests to one program, `zelmor-WING-wing-tests` (zelmor_test_groups),
#   unless APART or BATCH keeps a program of their own (one whose target the
#   folder sets more on, or that a make target names): each module's tests
#   are a file or two that link much of the hub, and compiled and linked one
#   program a module they took half as much CPU time again (the window's two
#   and a half times). Fixtures of one name in two files of a wing clash
#   there, and a wing's program runs in the wing's folder.
function(zelmor_tests name)
  if(NOT ZELMOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "APART" "BATCH" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^ovanti-zelmor/([a-z_]+)/" AND NOT ARG_APART AND NOT ARG_BATCH)
    set(wing ${CMAKE_MATCH_1})
    set(sources "")
    foreach(source IN LISTS ARG_SOURCES)
      if(NOT IS_ABSOLUTE ${source})
        set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      endif()
      list(APPEND sources ${source})
    endforeach()
    zelmor_globalize("${ARG_DEPS}")
    set_property(GLOBAL APPEND PROPERTY ZELMOR_TEST_WINGS ${wing})
    set_property(GLOBAL APPEND PROPERTY ZELMOR_WING_TEST_SOURCES_${wing} ${sources})
    set_property(GLOBAL APPEND PROPERTY ZELMOR_WING_TEST_DEPS_${wing} ${ARG_DEPS})
    return()
  endif()
  zelmor_test_program(${name} ${CMAKE_CURRENT_SOURCE_DIR} "${ARG_BATCH}" SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
endfunction()

# zelmor_test_groups(): each wing's test program (zelmor_tests), its tests
# run in the wing's folder. Called once, after every folder and before
# zelmor_shared_headers.
function(zelmor_test_groups)
  get_property(wings GLOBAL PROPERTY ZELMOR_TEST_WINGS)
  list(REMOVE_DUPLICATES wings)
  foreach(wing IN LISTS wings)
    get_property(sources GLOBAL PROPERTY ZELMOR_WING_TEST_SOURCES_${wing})
    get_property(deps GLOBAL PROPERTY ZELMOR_WING_TEST_DEPS_${wing})
    list(REMOVE_DUPLICATES sources)
    list(REMOVE_DUPLICATES deps)
    set(folder ${PROJECT_SOURCE_DIR}/ovanti-zelmor/${wing})
    zelmor_test_program(zelmor-${wing}-wing-tests ${folder} "" SOURCES ${sources} DEPS ${deps})
    # The precompiled header is chosen by the program's folder.
    set_target_properties(zelmor-${wing}-wing-tests PROPERTIES ZELMOR_FOLDER ${folder})
  endforeach()
endfunction()

# zelmor_test_program(NAME FOLDER BATCH SOURCES ... DEPS ...): one test
# program, its tests run in FOLDER.
function(zelmor_test_program name folder batch)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test units share most of their headers and templates: compiled together
  # they cost less than half the CPU time, and most of a unit's time goes
  # into what every unit of the program instantiates again, so a program is
  # one unit (the plane's tests: three of sixteen files 169 CPU-seconds, one
  # of all 96). Names private to a test file must therefore be unique within
  # its program, or BATCH gives it smaller units.
  if(batch STREQUAL "")
    set(batch 0)
  endif()
  zelmor_unity(${name} ${batch})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test programs compile against a shared precompiled header (zelmor_shared_headers).
  set_property(GLOBAL APPEND PROPERTY ZELMOR_TEST_TARGETS ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # A sanitized program lists its tests slowly on a loaded machine.
    DISCOVERY_TIMEOUT 120
    # A case of a parameterised test is named by its parameter's name alone
    # (`…/Vulkan`): the value gtest prints after it would put spaces in the
    # name, and ctest reads a test's time from its cost file only up to the
    # first space, so such a case started last.
    NO_PRETTY_VALUES
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${folder}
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
  if(ZELMOR_BENCH_CHECK)
    # Only checked to compile: the compiler reads each unit whole, templates
    # instantiated, but writes no code, and nothing links (half the time of
    # a compile, and no links).
    add_library(bench-${name} OBJECT ${ARG_SOURCES})
    target_compile_options(bench-${name} PRIVATE -fsyntax-only)
  else()
    add_executable(bench-${name} ${ARG_SOURCES})
  endif()
  # fmt for every one: the shared precompiled header (zelmor_bench_headers)
  # holds its headers, read under its definitions.
  target_link_libraries(bench-${name} PRIVATE ${ARG_DEPS} benchmark::benchmark fmt::fmt)
  set_target_properties(bench-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY ZELMOR_BENCH_TARGETS bench-${name})
  zelmor_bench_options(bench-${name})
endfunction()

function(zelmor_bench_options target)
  if(ZELMOR_SANITIZE)
    # In the sanitized build the benchmarks are only compiled and linked, to
    # keep them building: their own units need neither the checks nor debug
    # information, which take a third of their compile time, and their
    # programs not the libraries' (compressing it took half of each link).
    target_compile_options(${target} PRIVATE -g0 -fno-sanitize=all)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

# zelmor_bench_headers()
#   Each benchmark is one unit, and most of its time goes into the headers it
#   includes: against a precompiled header of GoogleBenchmark, the standard
#   library's most used headers, fmt and the JSON library it compiles in
#   about three quarters of the time; one that links the plane compiles
#   against one that holds the store as well, made once for the fourteen
#   that do, in about half. Called once, after every benchmark.
function(zelmor_bench_headers)
  get_property(benches GLOBAL PROPERTY ZELMOR_BENCH_TARGETS)
  if(NOT benches)
    return()
  endif()
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
  set(common <benchmark/benchmark.h> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map>
             <memory> <optional> <string> <thread> <vector> <fmt/format.h> ${PROJECT_SOURCE_DIR}/ovanti-base/json.hpp)
  add_library(zelmor-bench-headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
  target_link_libraries(zelmor-bench-headers PRIVATE benchmark::benchmark fmt::fmt nlohmann_json::nlohmann_json)
  target_include_directories(zelmor-bench-headers PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(zelmor-bench-headers PRIVATE ${common})
  zelmor_bench_options(zelmor-bench-headers)
  set(store "")
  if(TARGET zelmor-plane)
    set(store zelmor-bench-store-headers)
    add_library(${store} OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
    target_link_libraries(${store} PRIVATE benchmark::benchmark fmt::fmt zelmor-plane)
    target_precompile_headers(${store} PRIVATE ${common} ${PROJECT_SOURCE_DIR}/ovanti-zelmor/control_plane/plane/store.hpp)
    zelmor_bench_options(${store})
  endif()
  foreach(bench IN LISTS benches)
    zelmor_reuse_headers(${bench} zelmor-plane "${store}" zelmor-bench-headers)
  endforeach()
endfunction()

# zelmor_reuse_headers(TARGET LIBRARY OWNER FALLBACK): TARGET compiles behind
# OWNER's precompiled header when it links LIBRARY (an empty OWNER offers
# none), else behind FALLBACK's, where either serves it (zelmor_pch_serves).
function(zelmor_reuse_headers target library owner fallback)
  if(owner)
    zelmor_pch_serves(${target} ${library} serves)
    if(serves)
      target_precompile_headers(${target} REUSE_FROM ${owner})
      return()
    endif()
  endif()
  zelmor_pch_serves(${target} "" serves)
  if(serves)
    target_precompile_headers(${target} REUSE_FROM ${fallback})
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

# zelmor_expand_operations(TARGET MODE OUTPUT...)
#   The files zelmor-api/generate.py makes in MODE from the API's one list
#   (paths under the folder it writes), made before TARGET's units compile,
#   that folder on TARGET's include path.
function(zelmor_expand_operations target mode)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
  list(TRANSFORM ARGN PREPEND ${folder}/ OUTPUT_VARIABLE outputs)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/zelmor-api/generate.py
            ${PROJECT_SOURCE_DIR}/zelmor-api/operations.toml ${folder} ${mode}
    COMMAND ${CMAKE_COMMAND} -E touch ${outputs}
    DEPENDS ${PROJECT_SOURCE_DIR}/zelmor-api/generate.py ${PROJECT_SOURCE_DIR}/zelmor-api/operations.toml
    COMMENT "Expanding the API's list of operations for ${target}"
    VERBATIM)
  add_custom_target(${target}-generated DEPENDS ${outputs})
  target_include_directories(${target} PUBLIC ${folder})
  add_dependencies(${target} ${target}-generated)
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
  set_property(GLOBAL APPEND PROPERTY ZELMOR_TEST_TARGETS ${name})
  add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/in_netns.sh $<TARGET_FILE:${name}>)
  # A whole program's cases one after another (up to a minute): ctest
  # starts these by their times in tests/costs.txt, with the rest (a COST
  # set here would stand in place of those times).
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
  # What zelmor_pch_serves reads, where the imported library is out of sight.
  get_target_property(options ${imported} INTERFACE_COMPILE_OPTIONS)
  if(options)
    set_property(TARGET ${name} APPEND PROPERTY ZELMOR_TAKEN_OPTIONS ${options})
  endif()
endfunction()

# zelmor_window_module()
#   The window's module, zelmor-window: every window library (imgui and its
#   GLFW/GL back ends, the window layer, the status item over D-Bus, the
#   stills) in one shared object beside the program, which `app` loads at its
#   first use, so that no other command maps GLFW, EGL, OpenGL or libsystemd.
#   It holds only the window libraries' own objects and the system libraries
#   they use; what they call of the program's other libraries is the
#   program's own, which exports those functions (and pulls them in) by the
#   list made from the module's symbols: one copy of every library's state.
#   Called once, after every folder has added its libraries.
function(zelmor_window_module)
  get_property(window_targets GLOBAL PROPERTY ZELMOR_WINDOW_TARGETS)
  get_property(library_targets GLOBAL PROPERTY ZELMOR_LIBRARY_TARGETS)
  # A library of the program that links a window library would bring the
  # window's libraries back into every command.
  foreach(target IN LISTS library_targets)
    if(target IN_LIST window_targets OR NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      if(link IN_LIST window_targets)
        message(FATAL_ERROR "${target} links the window library ${link}: the window is reached through "
                            "its module (ovanti-zelmor/gui/desktop/module/module.hpp), never linked into the program "
                            "(set_property(TARGET … APPEND PROPERTY ZELMOR_LOADS …) says it reaches it)")
      endif()
    endforeach()
  endforeach()

  add_library(zelmor-window MODULE)
  set(system_links "")
  set(program_links "")
  foreach(target IN LISTS window_targets)
    target_sources(zelmor-window PRIVATE $<TARGET_OBJECTS:${target}>)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      # The system's libraries are linked here; the project's others are the
      # program's, which links them even where only the window uses them.
      if(TARGET ${link})
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          if(NOT link IN_LIST window_targets)
            list(APPEND program_links ${link})
          endif()
          continue()
        endif()
      endif()
      list(APPEND system_links ${link})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES system_links)
  list(REMOVE_DUPLICATES program_links)
  target_link_libraries(zelmor-window PRIVATE ${system_links})
  target_link_libraries(ovanti-zelmor PRIVATE ${program_links})
  set_target_properties(zelmor-window PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ovanti-zelmor)

  # What the module needs of the program: the program pulls those in from
  # its libraries and exports them, with the module's own copies of inline
  # functions, so that their statics are the program's.
  set(needs ${CMAKE_BINARY_DIR}/ovanti-zelmor/window-needs)
  add_custom_command(OUTPUT ${needs}.args ${needs}.list
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/window_needs.sh $<TARGET_FILE:zelmor-window> ${needs}
    DEPENDS zelmor-window ${PROJECT_SOURCE_DIR}/cmake/window_needs.sh
    VERBATIM)
  add_custom_target(zelmor-window-needs DEPENDS ${needs}.args ${needs}.list)
  add_dependencies(ovanti-zelmor zelmor-window-needs)
  target_link_options(ovanti-zelmor PRIVATE -Wl,@${needs}.args -Wl,--dynamic-list=${needs}.list)
  if(ZELMOR_MOLD AND ZELMOR_USE_MOLD)
    # The list names the module's own data too, which the program has not.
    target_link_options(ovanti-zelmor PRIVATE -Wl,--undefined-version)
  endif()
  set_property(TARGET ovanti-zelmor APPEND PROPERTY LINK_DEPENDS ${needs}.args ${needs}.list)
endfunction()

# zelmor_reach(OUT PROPERTY ITEMS...): OUT lists the targets reached from
# ITEMS, themselves and through each one's PROPERTY (LINK_LIBRARIES: what
# they link; INTERFACE_LINK_LIBRARIES: what passes on their usage).
function(zelmor_reach out property)
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(links ${t} ${property})
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# zelmor_pch_serves(TARGET LIBRARY OUT): OUT is true when TARGET links
# LIBRARY (itself or through others; an empty LIBRARY asks nothing) and no
# system library reaches its compiles with `-D_REENTRANT` (or `-pthread`,
# which defines it): the C library's headers read it, so a precompiled
# header made without it does not serve them.
function(zelmor_pch_serves target library out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(links ${target} LINK_LIBRARIES)
  zelmor_reach(linked LINK_LIBRARIES ${links})
  if(library AND NOT library IN_LIST linked)
    return()
  endif()
  zelmor_reach(usages INTERFACE_LINK_LIBRARIES ${links})
  # The target's own options and the headers it takes, then its links' usage.
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(taken ${target} ZELMOR_TAKEN_OPTIONS)
  if("${options} ${taken}" MATCHES "-D_REENTRANT|-pthread")
    return()
  endif()
  foreach(t IN LISTS usages)
    get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
    # A system library's headers taken without linking it (zelmor_headers_of).
    get_target_property(taken ${t} ZELMOR_TAKEN_OPTIONS)
    string(APPEND options " ${taken}")
    if(options MATCHES "-D_REENTRANT|-pthread")
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# zelmor_headers_from(TARGET OWNER): TARGET compiles behind OWNER's
# precompiled header, which may be made in a folder added after TARGET's
# (zelmor_library_headers sets it, once every folder has added its targets).
function(zelmor_headers_from target owner)
  set_property(TARGET ${target} PROPERTY ZELMOR_HEADERS_FROM ${owner})
  set_property(GLOBAL APPEND PROPERTY ZELMOR_HEADERS_FROM_TARGETS ${target})
endfunction()

# zelmor_library_headers()
#   The standard library's most used headers and fmt's, as one precompiled
#   header every library compiles behind that has none of its own, is not
#   position independent (the window's libraries have the view's) and is
#   served by it (zelmor_pch_serves): read on their own they take a second
#   and a half, and a unit behind the header compiles in about half a second
#   less. A library that reaches fmt compiles behind `zelmor-library-headers`
#   (made under fmt's definitions), another behind
#   `zelmor-library-std-headers`. Called once, after every folder has added
#   its libraries.
function(zelmor_library_headers)
  get_property(chosen GLOBAL PROPERTY ZELMOR_HEADERS_FROM_TARGETS)
  foreach(target IN LISTS chosen)
    get_target_property(owner ${target} ZELMOR_HEADERS_FROM)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
  set(std <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque>
          <expected> <filesystem> <functional> <limits> <map> <memory> <mutex> <optional> <set> <span>
          <string> <string_view> <system_error> <thread> <utility> <variant> <vector>)
  add_library(zelmor-library-headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
  target_link_libraries(zelmor-library-headers PRIVATE fmt::fmt)
  target_precompile_headers(zelmor-library-headers PRIVATE ${std} <fmt/format.h>)
  add_library(zelmor-library-std-headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
  target_precompile_headers(zelmor-library-std-headers PRIVATE ${std})
  get_property(libraries GLOBAL PROPERTY ZELMOR_LIBRARY_TARGETS)
  foreach(target IN LISTS libraries)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(own OR reused OR pic)
      continue()
    endif()
    zelmor_pch_serves(${target} "" serves)
    if(NOT serves)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    zelmor_reach(usages INTERFACE_LINK_LIBRARIES ${links})
    if(fmt::fmt IN_LIST usages)
      target_precompile_headers(${target} REUSE_FROM zelmor-library-headers)
    else()
      target_precompile_headers(${target} REUSE_FROM zelmor-library-std-headers)
    endif()
  endforeach()
endfunction()

# zelmor_shared_headers()
#   Precompiled headers that many targets share, parsed once. Nearly every
#   window library and its tests include the window's view of the hub
#   (gui/model/view/view.hpp), which reaches most of the API's state: a hundred and
#   fifty thousand lines, three seconds of every unit. Every window library
#   that links the view compiles against one of it (position independent,
#   for the window's module, made by `zelmor-gui-view`), and every window
#   test program that does against one with GoogleTest as well (made by
#   `zelmor-gui-test-headers`, a unit of its own: a target that compiles
#   behind another's header waits until that target is built, and a test
#   program is built only once all it links is). Every other test program
#   compiles against one of GoogleTest alone (`zelmor-test-headers`, two
#   seconds of every unit), but for one with a precompiled header of its
#   own. Called once, after every folder has added its libraries.
function(zelmor_shared_headers)
  get_property(test_targets GLOBAL PROPERTY ZELMOR_TEST_TARGETS)
  if(test_targets)
    add_library(zelmor-test-headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
    target_link_libraries(zelmor-test-headers PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(zelmor-test-headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  set(view ${PROJECT_SOURCE_DIR}/ovanti-zelmor/gui/model/view/view.hpp)
  if(TARGET zelmor-gui-view)
    target_precompile_headers(zelmor-gui-view PRIVATE ${view})
    get_property(window_targets GLOBAL PROPERTY ZELMOR_WINDOW_TARGETS)
    foreach(target IN LISTS window_targets)
      zelmor_pch_serves(${target} zelmor-gui-view serves)
      if(serves)
        target_precompile_headers(${target} REUSE_FROM zelmor-gui-view)
      endif()
    endforeach()
  endif()
  if(TARGET zelmor-gui-view AND test_targets)
    add_library(zelmor-gui-test-headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
    target_link_libraries(zelmor-gui-test-headers PRIVATE zelmor-gui-view GTest::gtest GTest::gmock)
    target_precompile_headers(zelmor-gui-test-headers PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${view})
  endif()
  foreach(target IN LISTS test_targets)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(folder ${target} ZELMOR_FOLDER)
    if(NOT folder)
      get_target_property(folder ${target} SOURCE_DIR)
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    set(view_owner "")
    if(TARGET zelmor-gui-test-headers AND folder MATCHES "^ovanti-zelmor/gui(/|$)")
      set(view_owner zelmor-gui-test-headers)
    endif()
    zelmor_reuse_headers(${target} zelmor-gui-view "${view_owner}" zelmor-test-headers)
  endforeach()
endfunction()
