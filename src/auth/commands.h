#pragma once

namespace caldrow {

class Dispatcher;

// auth_login, auth_request_magic, auth_verify_magic, auth_request_password_reset,
// auth_session, auth_set_name, auth_logout (all asynchronous).
void register_auth_commands(Dispatcher& dispatcher);

}  // namespace caldrow
