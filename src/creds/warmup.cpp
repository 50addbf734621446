/*
 * Reads the saved passwords on a detached thread that holds a bare HostStore pointer, so the store
 * must outlive it.
 */
#include "creds/warmup.h"

#include <thread>

#include "creds/passwords.h"
#include "hosts/store.h"
#include "core/state.h"

namespace caldrow {

void start_host_password_warmup(StateRegistry& state) {
    HostStore* store = state.try_get<HostStore>();
    if (!store) return;
    std::thread([store] { warm_host_passwords(*store); }).detach();
}

}  // namespace caldrow
