# The desktop shell and the program. Built on GTK 3 and WebKitGTK 4.1.
pkg_check_modules(SHELL_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 keybinder-3.0 x11)

# Remote services. Each is empty by default: such a build says so where a user would look and
# never reports an error about it. The release feed is the folder of "latest.json" and
# "beta.json" (ending in "/caldrow-dl"); the key is Base64 of the two-line minisign public key
# release archives are verified against; the crash-report address is a Sentry DSN.
set(CALDROW_UPDATER_ENDPOINT "" CACHE STRING "The updater's release feed")
set(CALDROW_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDFDOTA1MTVDOTM1QkFBRQpSV1N1dWpYSkZRWEowVGFzdG5PTUcxelgwclkwZC9MNXd3NHlSellzU29VNnhtb0pEUlFEOVBwYQo="
    CACHE STRING "Base64 of the minisign public key that release archives are verified against")
set(CALDROW_CRASH_REPORT_DSN "" CACHE STRING "Where crash reports go (a Sentry DSN)")

# The page, compressed into a generated asset table. `make` builds web/dist first; a bare
# CMake build without it embeds a placeholder page and says so.
set(CALDROW_PAGE_DIR ${CMAKE_SOURCE_DIR}/web/dist)
if(NOT EXISTS ${CALDROW_PAGE_DIR}/index.html)
  message(WARNING "web/dist is missing (run `make` or `cd web && npm run build`); embedding a placeholder page")
  set(CALDROW_PAGE_DIR ${CMAKE_SOURCE_DIR}/cmake/fallback-page)
endif()
file(GLOB_RECURSE CALDROW_PAGE_FILES CONFIGURE_DEPENDS ${CALDROW_PAGE_DIR}/*)

add_executable(caldrow_embed_assets cmake/embed_assets.cpp)
target_include_directories(caldrow_embed_assets PRIVATE src)
target_link_libraries(caldrow_embed_assets PRIVATE PkgConfig::CORE_DEPS)

set(CALDROW_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${CALDROW_ASSET_TABLE}
  COMMAND caldrow_embed_assets ${CALDROW_PAGE_DIR} ${CALDROW_ASSET_TABLE}
  DEPENDS caldrow_embed_assets ${CALDROW_PAGE_FILES}
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB_RECURSE SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp src/context/*.cpp)
add_library(caldrow_shell STATIC ${SHELL_SOURCES} ${CALDROW_ASSET_TABLE})
target_link_libraries(caldrow_shell PUBLIC caldrow_core PkgConfig::SHELL_DEPS)
target_precompile_headers(caldrow_shell PRIVATE ${CALDROW_PCH_SHELL})
target_compile_definitions(caldrow_shell PRIVATE
  CALDROW_UPDATER_ENDPOINT="${CALDROW_UPDATER_ENDPOINT}"
  CALDROW_UPDATER_PUBKEY="${CALDROW_UPDATER_PUBKEY}"
  CALDROW_CRASH_REPORT_DSN="${CALDROW_CRASH_REPORT_DSN}")
if(CALDROW_TEST_COMMANDS)
  target_compile_definitions(caldrow_shell PRIVATE CALDROW_TEST_COMMANDS)
endif()

add_executable(caldrow src/main.cpp)
target_link_libraries(caldrow PRIVATE caldrow_shell)
set_target_properties(caldrow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# What runs inside the web process: a module WebKit loads from the folder the program names, beside
# the program in the build tree (web-process/) and under lib/caldrow/web-process once installed.
pkg_check_modules(WEB_PROCESS_DEPS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(caldrow_web_process MODULE src/web_process/collector.cpp)
target_link_libraries(caldrow_web_process PRIVATE PkgConfig::WEB_PROCESS_DEPS)
set_target_properties(caldrow_web_process PROPERTIES
  OUTPUT_NAME caldrow-web-process
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-process)
if(CALDROW_SANITIZE)
  # The web process is WebKit's program, not ours: a module built for the sanitizers' runtime
  # would not load in it.
  set_target_properties(caldrow_web_process PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
endif()
add_dependencies(caldrow caldrow_web_process caldrow_reaper)
