/*
 * Each machine builds its stores on files in its own temporary folder and hands them to run_sync,
 * so records travel between machines through the fake service. Tests change a store with the put
 * helpers, call sync(), and compare the summary and the other machine's stores. The fixture signs
 * both machines in before a test body starts.
 */
#pragma once
// Two "machines" against one fake account service: each with its own data folder, device id,
// stores and session, synced with the real sync run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "fakes/account_service.h"
#include "fakes/fake_secret_store.h"
#include "hosts/store.h"
#include "support/auth_fixture.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "sync/run.h"
#include "workspace/store.h"

namespace caldrow::testing {

struct SyncTestMachine {
    // The app state owns the three objects; the pointers kept here are plain views that last as
    // long as app does.
    SyncTestMachine(FakeAccountService& service, std::string id) : device(std::move(id)) {
        auth = &app.state.emplace<AuthState>(fake_config(service));
        workspaces = &app.state.manage(std::make_unique<WorkspaceStore>(dir.path() / "workspaces.json"));
        hosts = &app.state.manage(std::make_unique<HostStore>(dir.path() / "hosts.json", HostData{}, false));
    }

    void sign_in(const std::string& email = kEmail, const std::string& password = kPassword) {
        auto reply = app.call("auth_login", {{"email", email}, {"password", password}});
        ASSERT_TRUE(reply.ok) << reply.error();
    }

    // Put together anew for each run. The path of sync-state.json stays the same, so a later run
    // finds what an earlier one saved.
    SyncMachine machine() {
        return SyncMachine{*auth, *workspaces, hosts, nullptr, app.events, dir.path() / "sync-state.json", device,
                           {dir.path() / "keys"}, {}};
    }

    // A failed run is recorded as a test failure and gives an empty summary, so the caller goes on
    // with zero counts.
    SyncSummary sync() {
        auto m = machine();
        auto summary = run_sync(m);
        EXPECT_TRUE(summary) << (summary ? "" : summary.error().message);
        return summary ? *summary : SyncSummary{};
    }

    // Replaces the whole record and keeps the updatedAt it was given, so the test decides which
    // copy is newer.
    void put(const Workspace& w) {
        ASSERT_TRUE(change_workspaces(*workspaces, [&](WorkspaceMap& records) -> Result<void> {
            records[w.id] = w;
            return {};
        }));
    }

    // The record goes and its deletion note is written in one change. The note's time is later
    // than the 1'800'000'000'000 that tests give their records, so the deletion is the newer
    // event.
    void remove_everywhere(const std::string& id) {
        ASSERT_TRUE(change_workspaces_and_bookkeeping(*workspaces, [&](WorkspaceMap& records, Bookkeeping& book) -> Result<void> {
            records.erase(id);
            book.deleted[id] = 1'900'000'000'000;
            return {};
        }));
    }

    std::optional<Workspace> get(const std::string& id) { return find_workspace(*workspaces, id); }

    void put_host(const Host& host) {
        ASSERT_TRUE(host_store_update(*hosts, [&](HostData& data) -> Result<void> {
            data.hosts[host.id] = host;
            return {};
        }));
    }

    // Declared before app, so it is destroyed after the stores whose files lie in it.
    TempDir dir;
    std::string device;
    Harness app{false};
    AuthState* auth = nullptr;
    WorkspaceStore* workspaces = nullptr;
    HostStore* hosts = nullptr;
};

inline Workspace shared_workspace(std::string id, std::string name, std::int64_t updated_at) {
    Workspace w;
    w.id = std::move(id);
    w.name = std::move(name);
    w.agent = "claude";
    w.color = "blue";
    w.created_at = 1;
    w.position = 1;
    w.updatedAt = updated_at;
    w.syncShared = true;
    return w;
}

class TwoMachines : public ::testing::Test {
protected:
    TwoMachines() {
        service.add_user(kEmail, kPassword, R"({"firstName":"Ada"})");
        // The test's one keyring holds the last session signed in: A's, whose refreshes it follows.
        b.sign_in();
        a.sign_in();
    }

    TempHome home;
    FakeSecretStore keyring;
    // Must stay above the machines: their constructors take it, and it has to outlive them.
    FakeAccountService service;
    SyncTestMachine a{service, "device-a"};
    SyncTestMachine b{service, "device-b"};
};

}  // namespace caldrow::testing
