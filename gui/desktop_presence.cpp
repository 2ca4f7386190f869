// How the import window shows on the desktop beyond itself: its progress in the title, a
// notification when a long import ends unseen, and coming to the front when asked again.
#include <cstdlib>

#include "import_window.h"
#include "importer/sentences.h"
#include "importer/translation.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace zorv::gui {

using importer::fill;
using importer::tr;
using importer::trn;

namespace {

// An import that took longer than this, ending unseen, is told by a desktop notification.
// ZORV_IMPORT_NOTIFY_AFTER (seconds) sets another bound, for tests.
double notifyAfterSeconds() {
    const char* given = std::getenv("ZORV_IMPORT_NOTIFY_AFTER");
    return given != nullptr && *given != '\0' ? std::atof(given) : 60.0;
}

}  // namespace

void ImportWindow::present() {
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Presented again (a click on its notification), the window asks for the focus with the
    // server's time: the last event it saw may be older than the focus the user gave another
    // window since, and a request of that time is refused.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(fWindow));
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) time = gdk_x11_get_server_time(surface);
#endif
    gtk_window_present_with_time(GTK_WINDOW(fWindow), time);
}

// "3 of 12 — zorv-import" while an import runs, so it shows in a task bar.
void ImportWindow::showProgressInTitle(int position, int total) {
    const std::string title = total > 0 ? fill(tr("{1} of {2} — zorv-import"),
                                               {std::to_string(position), std::to_string(total)})
                                        : std::string(tr("Import pictures"));
    gtk_window_set_title(GTK_WINDOW(fWindow), title.c_str());
}

// A long import that ends while the user looks elsewhere is told on the desktop; a click on
// the notification activates the application, which raises this window.
void ImportWindow::tellIfUnseen(const ImportSummary& summary) {
    if (summary.seconds <= notifyAfterSeconds() || gtk_window_is_active(GTK_WINDOW(fWindow)))
        return;
    const importer::ImportSummary& counts = summary.counts;
    const int saved = counts.saved + counts.renamed;
    std::string body = fill(trn("Saved {1} picture in {2}.", "Saved {1} pictures in {2}.",
                                static_cast<unsigned long>(saved)),
                            {std::to_string(saved), fFolder});
    if (counts.failed > 0)
        body = fill(trn("{1} {2} could not be saved.", "{1} {2} could not be saved.",
                        static_cast<unsigned long>(counts.failed)),
                    {body, std::to_string(counts.failed)});
    if (counts.notTried > 0)
        body = fill(trn("{1} {2} not tried.", "{1} {2} not tried.",
                        static_cast<unsigned long>(counts.notTried)),
                    {body, std::to_string(counts.notTried)});
    GNotification* notification =
        g_notification_new(summary.stopped                            ? tr("Import stopped")
                           : counts.failed > 0 || counts.notTried > 0 ? tr("Import ended early")
                                                                      : tr("Import finished"));
    g_notification_set_body(notification, body.c_str());
    GIcon* icon = g_themed_icon_new("zorv-import");
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
    g_application_send_notification(G_APPLICATION(fApp), "import-finished", notification);
    g_object_unref(notification);
    ++fNotifications;
}

}  // namespace zorv::gui
