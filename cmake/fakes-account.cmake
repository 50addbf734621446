# The fake account service: part of the test support library, and a program of its own for
# end-to-end runs against loopback.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(caldrow_test_support PUBLIC PkgConfig::HTTPLIB)
add_executable(fake_account_service tests/fakes/account_service/main.cpp)
target_link_libraries(fake_account_service PRIVATE caldrow_test_support)
