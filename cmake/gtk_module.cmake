# The GTK module, kelo_gtk_backend.so: the GTK backend and the clipboard through GTK,
# which the program opens beside its executable only when it has a display
# (shell/gtk/module.hpp). Included from src/CMakeLists.txt once the executable exists.
#
# The module holds only the toolkit's side. Everything of ours that it calls (the shell,
# the platform slots, the log) it takes from the executable, which exports its symbols for
# that: one copy of every process-wide instance, and no second copy of our libraries.
# The executable holds only those objects of our static libraries that it uses itself; a
# function of ours that only the module calls would be missing, and the program would
# then refuse the module at load ("undefined symbol") and run headless, which the GTK
# tests of the built host (HostOnGtk) show at once.

# The entry point, compiled with the usage requirements of what it names, but not linked
# against it.
add_library(kelo_gtk_module_entry OBJECT ${PROJECT_SOURCE_DIR}/src/shell/gtk/module.cpp)
set_target_properties(kelo_gtk_module_entry PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(kelo_gtk_module_entry PRIVATE kelo_shell_gtk kelo_platform_gtk)

add_library(kelo_gtk_backend MODULE $<TARGET_OBJECTS:kelo_gtk_module_entry> $<TARGET_OBJECTS:kelo_shell_gtk>
  $<TARGET_OBJECTS:kelo_platform_gtk>)
target_link_libraries(kelo_gtk_backend PRIVATE PkgConfig::KELO_GTK PkgConfig::KELO_GTK_CLIPBOARD)
set_target_properties(kelo_gtk_backend PROPERTIES PREFIX "" OUTPUT_NAME kelo_gtk_backend
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# The program exports its symbols to the module (-rdynamic).
set_target_properties(kelowyn PROPERTIES ENABLE_EXPORTS ON)
# The platform library holds helpers that only the module's clipboard calls (the reader
# of copied file lists), so the program takes that library whole rather than only what
# it calls itself.
target_sources(kelowyn PRIVATE $<TARGET_OBJECTS:kelo_platform>)
target_compile_definitions(kelowyn PRIVATE KELO_GTK_MODULE)
# Building the program builds its module, so that the two in one folder always match.
add_dependencies(kelowyn kelo_gtk_backend)
# Installed beside the program, where it looks.
install(TARGETS kelo_gtk_backend LIBRARY DESTINATION Kelowyn.app)
