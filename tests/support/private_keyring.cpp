/*
 * Starts a private session bus, then a keyring daemon on it, and talks to that daemon over D-Bus
 * to lock and unlock its login collection. The order is fixed: the bus prints its address, the
 * address goes into this process's environment, and both the daemon and the later connections pick
 * it up from there. The lock and unlock functions rely on use_private_keyring having run first. A
 * failed set-up step or service call ends the whole test program through die.
 */
#include "support/private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace caldrow::testing {
namespace {

// Used twice: to unlock the keyring at start and again in unlock_private_keyring, so both must
// send the same text.
constexpr const char* kPassword = "caldrow-test-keyring";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "private keyring: %s\n", what.c_str());
    std::abort();
}

// Starts `argv` with its standard input and output on pipes; answers the pid.
pid_t spawn_piped(const std::vector<std::string>& argv, int& to_child, int& from_child) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the copies that dup2 makes at 0
    // and 1 don't carry the flag. If the child inherited the write end of its own input, it would
    // not see the end of that input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("can't start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here so that end of file can reach either side once the other
    // closes.
    close(in[0]);
    close(out[1]);
    to_child = in[1];
    from_child = out[0];
    return pid;
}

// Reads one byte at a time so that nothing after the newline is consumed. End of file or an error
// also ends the line, so a child that prints nothing yields an empty string.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The caller owns one reference to the connection, which GIO shares within the process.
GDBusConnection* bus() {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) die(error->message);
    return connection;
}

// A floating args value is consumed by the call, and the caller must unref the result. A null
// reply type accepts a reply of any type. Without auto-start, a missing service gives an error
// instead of launching another daemon; the wait is at most 10 seconds.
GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const GVariantType* reply) {
    GError* error = nullptr;
    GDBusConnection* connection = bus();
    GVariant* result = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", path, interface, method, args,
                                                   reply, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    g_object_unref(connection);
    if (!result) die(std::string(method) + ": " + error->message);
    return result;
}

class PrivateKeyring {
public:
    PrivateKeyring() {
        char pattern[] = "/tmp/caldrow-keyring-XXXXXX";
        if (!mkdtemp(pattern)) die("mkdtemp failed");
        folder_ = pattern;
        std::filesystem::create_directories(folder_ / "data");

        int to_bus, from_bus;
        bus_pid_ = spawn_piped({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, to_bus, from_bus);
        close(to_bus);
        std::string address = read_line(from_bus);
        close(from_bus);
        if (address.empty()) die("dbus-daemon gave no address");
        // Must precede the daemon's start, which inherits this environment, and the first bus()
        // call.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // The daemon keeps its keyrings under XDG_DATA_HOME; only the child sees ours.
        std::string data = (folder_ / "data").string(), control = (folder_ / "control").string();
        int to_keyring, from_keyring;
        keyring_pid_ = spawn_piped({"env", "XDG_DATA_HOME=" + data, "gnome-keyring-daemon", "--foreground", "--unlock",
                                    "--components=secrets", "--control-directory=" + control},
                                   to_keyring, from_keyring);
        // The password goes out without a newline; closing the pipe marks its end.
        if (write(to_keyring, kPassword, std::char_traits<char>::length(kPassword)) < 0) die("can't unlock");
        close(to_keyring);
        close(from_keyring);
        wait_for_service();
    }

    ~PrivateKeyring() {
        // The keyring stops before the bus it is connected to. Waiting for each process means
        // neither still uses the folder when it is removed.
        for (pid_t pid : {keyring_pid_, bus_pid_}) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    // Calls made before the daemon owns its name would start a second, locked one by activation.
    void wait_for_service() {
        GDBusConnection* connection = bus();
        // Up to 200 tries with 25 ms between them give about 5 seconds plus the time of the calls.
        // A failed query leaves reply null and counts as not owned yet.
        for (int attempt = 0; attempt < 200; ++attempt) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                nullptr, nullptr);
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (owned) {
                g_object_unref(connection);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        die("gnome-keyring-daemon didn't start");
    }

    std::filesystem::path folder_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
};

}  // namespace

void use_private_keyring() {
    // A function-local static is built on the first call and destroyed at normal program exit;
    // further calls do nothing.
    static PrivateKeyring keyring;
}

void lock_private_keyring() {
    // The "^ao" format reads object paths up to the null entry.
    const char* paths[] = {kLogin, nullptr};
    g_variant_unref(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)")));
}

void unlock_private_keyring() {
    // gnome-keyring's own unprompted unlock, over a plain (unencrypted) session of our own.
    GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
    GVariant* output = nullptr;
    // "&o" lends a pointer into opened, so opened is released only after the session path has been
    // used.
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* empty = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* secret = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword,
                                                 std::char_traits<char>::length(kPassword), 1);
    // The "@" formats take over the floating byte arrays, and the call below takes over master in
    // the same way, so none of them is unreferenced here.
    GVariant* master = g_variant_new("(o@ay@ays)", session, empty, secret, "text/plain");
    g_variant_unref(call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, master), nullptr));
    g_variant_unref(output);
    g_variant_unref(opened);
}

}  // namespace caldrow::testing
