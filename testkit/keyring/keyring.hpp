// What a test learns from testkit/keyring/run-with-keyring: whether it runs
// inside a private D-Bus session with an unlocked throw-away keyring.
#pragma once

namespace testkit::keyring {

enum class Session {
    Private,      // a private session bus with an unlocked keyring
    ToolsAbsent,  // dbus-run-session or gnome-keyring-daemon is not installed
    NotWrapped,   // started without the wrapper: the user's own keyring would be touched
};

Session current_session();

}  // namespace testkit::keyring
