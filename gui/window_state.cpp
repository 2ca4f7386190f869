// The window's state as text, for tests that drive it with real input: where each control
// and thumbnail is (in the X window's pixels), what is selected, and what the window says.
// Only written when ZORV_IMPORT_STATE names a file.
#include <glib.h>

#include <sstream>

#include "durable/new_file.h"
#include "import_window.h"

namespace zorv::gui {

namespace {

// "x y w h" of `widget` in the pixels of its window's surface, "- - - -" when not shown.
std::string bounds(GtkWidget* widget, GtkWidget* window) {
    graphene_rect_t rect;
    // An unmapped widget has no place on screen, and computing the bounds can fail as well. Both
    // cases give four dashes, so the line keeps its four fields either way.
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_compute_bounds(widget, window, &rect))
        return "- - - -";
    double x = 0;
    double y = 0;
    // The bounds are measured from the window widget, which need not start at the corner of its
    // surface, as with shadows drawn around it. The transform adds that offset: with x = 14 and an
    // origin of 20.5 the text says 34, cut off and not rounded.
    gtk_native_get_surface_transform(GTK_NATIVE(window), &x, &y);
    std::ostringstream text;
    text << static_cast<int>(x + rect.origin.x) << ' ' << static_cast<int>(y + rect.origin.y) << ' '
         << static_cast<int>(rect.size.width) << ' ' << static_cast<int>(rect.size.height);
    return text.str();
}

// Keeps one record on one line. Each break character becomes its own space, so a carriage return
// with a line feed turns into two spaces.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string ImportWindow::describeState() const {
    // A closed window's widgets are not touched. The empty text tells watchWindowState to leave
    // the last written state in the file.
    if (fClosed) return "";
    std::ostringstream text;
    text << "state " << stateName(fState) << '\n';
    const std::pair<const char*, GtkWidget*> controls[] = {
        {"settings", fSettingsButton},  {"connect", fConnectButton},
        {"select-all", fSelectAll},     {"select-new", fSelectNew},
        {"folder", fFolderButton},      {"import", fImportButton},
        {"cancel", fCancelButton},      {"stop", fStopButton},
        {"find", fFindButton},          {"properties", fPropertiesButton},
        {"try-again", fTryAgainButton}, {"menu", fMenuButton}};
    for (const auto& [name, widget] : controls)
        text << "control " << name << ' ' << bounds(widget, fWindow) << ' '
             << (gtk_widget_is_sensitive(widget) ? "on" : "off") << '\n';
    // What each button says, in the user's language.
    for (const auto& [name, widget] : controls) {
        // A button that shows a child widget in place of a label gives null here. It gets no text
        // line, and neither does a control that is not a button.
        const char* label =
            GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
        if (label != nullptr) text << "text-" << name << ' ' << oneLine(label) << '\n';
    }
    // The picture's name comes last because it may hold spaces. The fields before it are fixed in
    // number, so a reader can split them off by count.
    for (const auto& [number, thumb] : fThumbs)
        text << "thumb " << number << ' ' << bounds(thumb.child, fWindow) << ' '
             << (gtk_flow_box_child_is_selected(GTK_FLOW_BOX_CHILD(thumb.child)) ? "selected" : "-")
             << ' ' << (thumb.imported ? "imported" : "-") << ' ' << oneLine(thumb.picture.name)
             << '\n';
    for (const auto& [number, thumb] : fThumbs)
        text << "label " << number << ' ' << oneLine(thumb.accessibleName) << '\n';
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(fWindow));
    int focused = 0;
    // The focus may sit on a widget inside the thumbnail's child, hence the ancestor test. The
    // number stays 0 when nothing has the focus or it lies outside the thumbnails.
    for (const auto& [number, thumb] : fThumbs)
        if (focus != nullptr &&
            (focus == thumb.child || gtk_widget_is_ancestor(focus, thumb.child)))
            focused = number;
    text << "focus " << focused << '\n';
    text << "title " << gtk_window_get_title(GTK_WINDOW(fWindow)) << '\n';
    text << "active " << (gtk_window_is_active(GTK_WINDOW(fWindow)) ? "yes" : "no") << '\n';
    text << "notifications " << fNotifications << '\n';
    text << "reader " << gtk_label_get_text(GTK_LABEL(fReaderLabel)) << '\n';
    text << "folder " << fFolder << '\n';
    text << "message " << (fMessage.empty() ? "-" : oneLine(fMessage)) << '\n';
    // The bar's text can be null when none was set, and a std::string must not be made from null.
    const char* progress = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(fProgress));
    text << "progress " << oneLine(progress != nullptr ? progress : "") << '\n';
    text << "status " << oneLine(fStatus) << '\n';
    text << "options into=" << fChoices.into << " name=" << fChoices.nameTemplate
         << " backups=" << fChoices.backups.size() << " again=" << (fChoices.again ? "yes" : "no")
         << '\n';
    if (fOptionsDialog) text << fOptionsDialog->describe();
    return text.str();
}

// The returned source id is the way to end the watch, since the callback never ends it itself.
// `window` is kept as a bare pointer, so it must outlive the source.
guint watchWindowState(ImportWindow& window, const std::string& path) {
    struct Watch {
        ImportWindow* window;
        std::string path;
        std::string last;
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        +[](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            std::string now = watch->window->describeState();
            // `last` changes only after a successful write, so a failed write is tried again at
            // the next tick, 100 ms later, while an unchanged state costs no write.
            if (!now.empty() && now != watch->last) {
                // Written beside and renamed, so a reader never sees half of it.
                if (durable::writeFile(watch->path, now, 0666, durable::Existing::Replace) == 0)
                    watch->last = std::move(now);
            }
            return G_SOURCE_CONTINUE;
        },
        new Watch{&window, path, {}}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace zorv::gui
