/*
 * Each test starts with one registered user and nobody signed in by the fixture. The harness's
 * state holds the AuthState, and `auth` only points into it, so commands sent through `app.call`
 * and direct calls on `auth` act on the same session.
 */
#pragma once
// An account session pointed at the fake service, with an in-memory keyring (or the private
// gnome-keyring), commands driven through the dispatcher.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "fakes/account_service.h"
#include "fakes/fake_secret_store.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {

using namespace std::chrono_literals;

inline constexpr const char* kEmail = "ada@example.com";
inline constexpr const char* kPassword = "secret12";

inline AuthConfig fake_config(const FakeAccountService& service) {
    AuthConfig config{service.base()};
    config.request_timeout = 2s;
    config.refresh_timeout = 2s;
    config.session_check_timeout = 500ms;
    return config;
}

class AuthTest : public ::testing::Test {
protected:
    AuthTest() {
        service.add_user(kEmail, kPassword, R"({"firstName":"Ada","lastName":"Lovelace"})");
        auth = &app.state.emplace<AuthState>(fake_config(service));
    }

    Reply sign_in() { return app.call("auth_login", {{"email", kEmail}, {"password", kPassword}}); }

    std::optional<std::string> stored() const { return keyring.value("caldrow-auth", "session"); }

    // Members are built top down and destroyed in reverse: the home and keyring are in place
    // before the harness starts, and the service outlives the AuthState that holds its address.
    TempHome home;
    FakeSecretStore keyring;
    FakeAccountService service;
    Harness app{false};
    AuthState* auth = nullptr;
};

}  // namespace caldrow::testing
