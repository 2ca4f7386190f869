/*
 * Runs a private D-Bus session bus as a child process and, on a second thread, a connection that
 * owns the notification name there. The constructor waits until that thread has connected,
 * registered its object and asked for the name, so readiness is settled when it returns. From then
 * on calls are answered on the server's thread, while the test's thread reads the stored
 * notifications under the lock the handler shares and emits click signals itself.
 */
#include "gui/notification_server.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>

namespace zorv::test {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks incoming calls against this description before they reach onCall, so the argument
// types of Notify must stay in step with the format string that unpacks them there.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' "
    "direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

SessionBus::SessionBus() {
    ProcessOptions options;
    options.searchPath = true;
    options.timeLimit = std::chrono::minutes(10);
    // Without forking, the daemon stays the process held here, so the destructor's SIGTERM reaches
    // it. The address it prints is its first line; if none comes within ten seconds, fAddress
    // stays empty and running() is false.
    fDaemon =
        std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                           "--nosyslog", "--print-address"},
                                  options);
    if (std::optional<std::string> line = fDaemon->firstLine(std::chrono::seconds(10)))
        fAddress = *line;
}

SessionBus::~SessionBus() {
    if (fDaemon) fDaemon->stop(SIGTERM, std::chrono::seconds(10));
}

NotificationServer::NotificationServer(const std::string& address) {
    // A context of its own lets calls be answered while the test's thread is blocked or runs no
    // main loop.
    fContext = g_main_context_new();
    fLoop = g_main_loop_new(fContext, FALSE);
    std::mutex started;
    std::condition_variable ready;
    bool done = false;
    fThread = std::thread([&] {
        serve(address);
        {
            std::lock_guard<std::mutex> guard(started);
            done = true;
        }
        ready.notify_all();
        // If serve() gave up, the loop isn't run and the thread ends, so the destructor's join
        // returns at once.
        if (fReady) g_main_loop_run(fLoop);
    });
    std::unique_lock<std::mutex> lock(started);
    ready.wait(lock, [&] { return done; });
}

NotificationServer::~NotificationServer() {
    g_main_loop_quit(fLoop);
    // Quit before it ran is seen once it runs: ask on its own context too.
    g_main_context_invoke(
        fContext,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        fLoop);
    fThread.join();
    // Only after the join, when the server's thread can no longer be dispatching a call on this
    // connection.
    if (fConnection != nullptr) {
        g_dbus_connection_close_sync(fConnection, nullptr, nullptr);
        g_object_unref(fConnection);
    }
    g_main_loop_unref(fLoop);
    g_main_context_unref(fContext);
}

// On the server's thread, with its context the thread's default, so calls come there.
void NotificationServer::serve(const std::string& address) {
    g_main_context_push_thread_default(fContext);
    fConnection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (fConnection == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::onCall, nullptr, nullptr, {}};
    // Registered before the name is requested, so a sender that sees the name owned finds the
    // object behind it.
    const guint object = g_dbus_connection_register_object(fConnection, kPath, node->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (object == 0) return;
    GVariant* reply = g_dbus_connection_call_sync(
        fConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kInterface, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With another owner already on the bus the answer is 3, not 1, and ready() stays false.
    fReady = result == 1;  // the primary owner
}

void NotificationServer::onCall(GDBusConnection*, const char*, const char*, const char*,
                                const char* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
        const char* app = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        GVariant* hints = nullptr;
        // The "&s" strings point into the parameters and are copied below; "@a{sv}" hands over a
        // reference to the hints, released once the entry has been copied out of them.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, nullptr, nullptr, &summary, &body,
                      nullptr, &hints, nullptr);
        Notification note;
        note.appName = app;
        note.summary = summary;
        note.body = body;
        const char* entry = nullptr;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) note.desktopEntry = entry;
        g_variant_unref(hints);
        {
            std::lock_guard<std::mutex> guard(self->fLock);
            // Ids count from 1: the third notification finds two stored and gets 3. One meant to
            // replace another is appended like the rest, under a new id.
            note.id = static_cast<uint32_t>(self->fReceived.size() + 1);
            self->fReceived.push_back(note);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", note.id));
    } else if (name == "GetCapabilities") {
        const char* capabilities[] = {"body", "actions", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "test", "zorv", "1", "1.2"));
    } else {
        // CloseNotification is what remains; it gets an empty reply and the stored notification is
        // kept.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

std::vector<NotificationServer::Notification> NotificationServer::received() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fReceived;
}

// Needs a server that is ready(). The signal goes to every subscriber on the bus, the id isn't
// looked up in fReceived, and the flush sends it out before returning.
void NotificationServer::click(uint32_t id) {
    g_dbus_connection_emit_signal(fConnection, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(fConnection, nullptr, nullptr);
}

}  // namespace zorv::test
