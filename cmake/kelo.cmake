# kelo_module(<name> [SOURCES files...] [DEPS targets...])
# One static library per module: kelo_<name>. Sources default to every .cpp in the
# calling folder. Headers are included as "<module>/<file>.hpp" from src/.
function(kelo_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(kelo_${name} STATIC ${M_SOURCES})
  target_include_directories(kelo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelo_${name} PUBLIC ${M_DEPS})
  kelo_use_pch(kelo_${name} kelo_pch)
  kelo_use_unity(kelo_${name})
  set_property(GLOBAL APPEND PROPERTY KELO_MODULES kelo_${name})
endfunction()

# kelo_tests(<name> [SERIAL] DEPS targets...)
# Every *_test.cpp in the calling folder becomes one test program, kelo_<name>_tests,
# whose tests ctest lists one by one so they run in parallel, labelled <name> (ctest -L
# picks a module's tests; scripts/stress does); SERIAL runs each of them alone, for tests
# against servers of the desktop (X, sound) that a loaded machine starves.
function(kelo_tests name)
  cmake_parse_arguments(T "SERIAL" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(kelo_${name}_tests ${sources})
  target_include_directories(kelo_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kelo_${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kelo_use_pch(kelo_${name}_tests kelo_test_pch)
  kelo_use_unity(kelo_${name}_tests)
  gtest_discover_tests(kelo_${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KELO_BUILD_DIR=${PROJECT_BINARY_DIR}" RUN_SERIAL ${T_SERIAL} LABELS ${name})
endfunction()

# kelo_label_suites(<name> <label> SUITES suites...)
# Labels the tests of kelo_<name>_tests in the given suites (a parameterised one as
# <instantiation>/<suite>) <label> as well as <name>, so that a run can leave them out
# with ctest -LE (scripts/tsan leaves out the tests that go through a library the
# sanitizer cannot see into). The tests' names are known only once the program has
# listed them, so the labels are set when ctest reads the tests, after the listing.
function(kelo_label_suites name label)
  cmake_parse_arguments(L "" "" "SUITES" ${ARGN})
  list(JOIN L_SUITES "|" suites)
  set(tests kelo_${name}_tests_TESTS)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/kelo_${name}_tests_${label}_labels.cmake")
  file(CONFIGURE OUTPUT "${script}" CONTENT [[
foreach(test IN LISTS @tests@)
  if(test MATCHES "^(@suites@)\\.")
    set_tests_properties("${test}" PROPERTIES LABELS "@name@;@label@")
  endif()
endforeach()
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt, in name order.
function(kelo_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ccache, when it is installed, for rebuilds after switching branches or cleaning a build
# folder. A cold cache costs only hashing and storing, so no build depends on a warm one.
# The sloppiness lets ccache cache files compiled with a precompiled header: g++ takes
# the header's macros and time stamps from its binary form, which ccache cannot read,
# and every fresh build folder compiles the header anew, so it is always newer than the
# compile that uses it. -DKELO_CCACHE=OFF or CCACHE_DISABLE=1 turns ccache off.
option(KELO_CCACHE "Compile through ccache when it is installed" ON)
if(KELO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KELO_CCACHE_PROGRAM ccache)
  if(KELO_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${KELO_CCACHE_PROGRAM})
  endif()
endif()

# Precompiled headers. One header is compiled once per build for the libraries and
# programs (cmake/pch.hpp) and one for the test programs (cmake/pch_test.hpp); every
# other target reuses them. Reuse needs the same compiler flags and definitions in the
# owner and the user: all our libraries and programs share the global ones, and the test
# programs add only GoogleTest's. g++ warns when it cannot use the compiled header
# (-Winvalid-pch, which CMake adds), and -Werror makes that a build error rather than a
# silently slow build.
option(KELO_PCH "Precompile the common headers" ON)

# An owner target per header: an object library whose only source is empty, so that no
# module of ours has to carry the header for the others.
function(kelo_pch_owner target header)
  set(empty ${PROJECT_BINARY_DIR}/${target}.cpp)
  if(NOT EXISTS ${empty})
    file(WRITE ${empty} "// The owner of a precompiled header has no code of its own.\n")
  endif()
  add_library(${target} OBJECT ${empty})
  target_link_libraries(${target} PRIVATE ${ARGN})
  target_precompile_headers(${target} PRIVATE ${header})
endfunction()

if(KELO_PCH)
  kelo_pch_owner(kelo_pch ${PROJECT_SOURCE_DIR}/cmake/pch.hpp nlohmann_json::nlohmann_json)
endif()

# g++ 12 does not store "#pragma GCC diagnostic" in a precompiled header. The standard
# library uses such pragmas to silence the optimiser's false reports about std::string's
# inlined copies; without them those reports land in our files and -Werror fails the
# optimised build. Where the header is precompiled, these three warnings stay off, as
# they would inside the standard library; a build with -DKELO_PCH=OFF still has them.
set(KELO_PCH_OPTIONS)
if(KELO_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KELO_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# kelo_use_pch(<target> <owner>): the target's sources start with the owner's header:
# kelo_pch for libraries and programs, kelo_test_pch (made in tests/CMakeLists.txt,
# where GoogleTest has been found) for test programs.
function(kelo_use_pch target owner)
  if(KELO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
    target_compile_options(${target} PRIVATE ${KELO_PCH_OPTIONS})
  endif()
endfunction()

# Unity builds: the sources of a module or test program are compiled a few at a time as
# one translation unit, so the templates they share (JSON, GoogleTest's assertions,
# std::function, std::expected) are instantiated, optimised and described in debug
# information once per batch instead of once per file. Names at file scope must then be
# unique within a module: two files with a helper of the same name in an anonymous
# namespace no longer compile together. Rename one, or keep the file out of the batch
# with the source property SKIP_UNITY_BUILD_INCLUSION. -DKELO_UNITY=OFF builds file by
# file, which also shows an include that a file lacks.
option(KELO_UNITY "Compile the sources of each module and test program in batches" ON)
set(KELO_UNITY_BATCH_SIZE 8 CACHE STRING "Most sources in one batch of a unity build")

# kelo_use_unity(<target>): the target compiles in batches. Generated sources stay out, so
# that regenerating one recompiles only itself.
function(kelo_use_unity target)
  if(NOT KELO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KELO_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE generated)
    if(generated)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/shared_library.cmake)
