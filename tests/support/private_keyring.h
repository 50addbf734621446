#pragma once
// A real Secret Service for tests that never touches the user's keyring: a private D-Bus
// session bus with a gnome-keyring-daemon on it, whose login keyring lives in a temporary
// folder and is unlocked from standard input. Started once per test program, stopped at exit.

namespace caldrow::testing {

// Starts the bus and the keyring (once) and points this process's DBUS_SESSION_BUS_ADDRESS at it.
// Call before the first keychain operation of the program.
void use_private_keyring();

// Locks the login keyring, so its items need the user to hand them over.
void lock_private_keyring();

// Unlocks it again with its password, without a prompt.
void unlock_private_keyring();

}  // namespace caldrow::testing
