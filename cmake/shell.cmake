# The desktop shell and the program. Built on GTK 3 and WebKitGTK 4.1.
pkg_check_modules(SHELL_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 keybinder-3.0)

file(GLOB_RECURSE SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp src/context/*.cpp)
add_library(caldrow_shell STATIC ${SHELL_SOURCES})
target_link_libraries(caldrow_shell PUBLIC caldrow_core PkgConfig::SHELL_DEPS)

add_executable(caldrow src/main.cpp)
target_link_libraries(caldrow PRIVATE caldrow_shell)
set_target_properties(caldrow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
