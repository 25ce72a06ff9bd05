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
  set_property(GLOBAL APPEND PROPERTY KELO_MODULES kelo_${name})
endfunction()

# kelo_tests(<name> DEPS targets...)
# Every *_test.cpp in the calling folder becomes one test program, kelo_<name>_tests,
# whose tests ctest lists one by one so they run in parallel.
function(kelo_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(kelo_${name}_tests ${sources})
  target_include_directories(kelo_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kelo_${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(kelo_${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KELO_BUILD_DIR=${PROJECT_BINARY_DIR}")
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
