#pragma once
// Managed state: one instance per type, registered once at start-up and looked up by type
// by every command handler, hook and thread that needs it. Objects live until the process ends.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace caldrow {

class StateRegistry {
public:
    // Registers `object` as the one instance of T. A second registration of the same type is a
    // programming error that stops start-up.
    template <class T>
    T& manage(std::unique_ptr<T> object) {
        T& ref = *object;
        insert(std::type_index(typeid(T)), typeid(T).name(),
               std::shared_ptr<void>(std::move(object)));
        return ref;
    }

    template <class T, class... Args>
    T& emplace(Args&&... args) {
        return manage(std::make_unique<T>(std::forward<Args>(args)...));
    }

    // The registered T; asking for a type that was never registered is a programming error.
    template <class T>
    T& get() const {
        return *static_cast<T*>(find(std::type_index(typeid(T)), typeid(T).name()));
    }

    template <class T>
    T* try_get() const {
        return static_cast<T*>(lookup(std::type_index(typeid(T))));
    }

    // Type names in registration order (for start-up checks and tests).
    std::vector<std::string> order() const;

private:
    void insert(std::type_index type, const char* name, std::shared_ptr<void> object);
    void* find(std::type_index type, const char* name) const;
    void* lookup(std::type_index type) const;

    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
    std::vector<std::string> order_;
};

}  // namespace caldrow
