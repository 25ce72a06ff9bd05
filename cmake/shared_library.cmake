# Libraries the program opens only when some work needs them (src/base/shared_library.hpp).
#
# kelo_late_library(<target> <prefix> <imported target> <link name>) gives <target> the
# library's headers and compile flags but no link to it, and the name the dynamic loader
# knows the library by (its SONAME, read from the library found for <link name>) as the
# definition <prefix>_SONAME.
function(kelo_late_library target prefix imported link_name)
  target_include_directories(${target} SYSTEM PUBLIC $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PUBLIC $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${target} PUBLIC $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
  find_library(library NAMES ${link_name} NO_CACHE REQUIRED)
  file(REAL_PATH "${library}" real_library)
  execute_process(COMMAND ${CMAKE_READELF} -d "${real_library}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "cannot read the SONAME of ${real_library}")
  endif()
  target_compile_definitions(${target} PRIVATE ${prefix}_SONAME="${CMAKE_MATCH_1}")
endfunction()
