/*
 * Holds the type-erased part of the registry: objects sit in a map by type index, and the header's
 * templates cast them back. A duplicate registration or a failed find aborts the process, while
 * lookup answers null. One mutex guards the map and the order list.
 */
#include "core/state.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace caldrow {
namespace {

std::string readable(const char* mangled) {
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Falls back to the mangled name; the demangler's buffer comes from malloc, hence free.
    std::string name = status == 0 && plain ? plain : mangled;
    std::free(plain);
    return name;
}

}  // namespace

void StateRegistry::insert(std::type_index type, const char* name, std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    if (!objects_.emplace(type, std::move(object)).second) {
        std::fprintf(stderr, "caldrow: state: %s is already managed\n", readable(name).c_str());
        std::abort();
    }
    order_.push_back(readable(name));
}

void* StateRegistry::lookup(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(type);
    return it == objects_.end() ? nullptr : it->second.get();
}

void* StateRegistry::find(std::type_index type, const char* name) const {
    // lookup locks by itself; holding the non-recursive mutex here would deadlock.
    void* object = lookup(type);
    if (!object) {
        std::fprintf(stderr, "caldrow: state: %s was never registered\n", readable(name).c_str());
        std::abort();
    }
    return object;
}

std::vector<std::string> StateRegistry::order() const {
    std::lock_guard lock(mutex_);
    return order_;
}

}  // namespace caldrow
