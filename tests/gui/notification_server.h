// A desktop's notifications for one test: a session bus of the test's own (dbus-daemon, as
// dbus-run-session starts it) and a notification server on it that keeps every notification
// it was sent and can tell the sender that one was clicked.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace zorv::test {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool running() const { return !fAddress.empty(); }
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return fAddress; }

private:
    std::unique_ptr<Process> fDaemon;
    std::string fAddress;
};

class NotificationServer {
public:
    struct Notification {
        uint32_t id = 0;
        std::string appName;
        std::string summary;
        std::string body;
        std::string desktopEntry;  // the "desktop-entry" hint: the sender's application id
    };

    // Owns org.freedesktop.Notifications on the bus at `address`; check ready() after.
    explicit NotificationServer(const std::string& address);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    bool ready() const { return fReady; }
    std::vector<Notification> received() const;
    // What the desktop sends when the user clicks the notification itself.
    void click(uint32_t id);

private:
    void serve(const std::string& address);
    static void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    GMainContext* fContext = nullptr;
    GMainLoop* fLoop = nullptr;
    GDBusConnection* fConnection = nullptr;
    bool fReady = false;
    mutable std::mutex fLock;
    std::vector<Notification> fReceived;
    std::thread fThread;
};

}  // namespace zorv::test
