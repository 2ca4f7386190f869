// The import window's widgets, part by part from top to bottom, and its keys.
#include "import_window.h"
#include "importer/translation.h"

namespace zorv::gui {

using importer::tr;

namespace {

constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;

// The reader's name as GTK may show it: valid UTF-8 without control characters.
std::string shownName(const std::string& name) {
    std::string text;
    const char* end = nullptr;
    const char* start = name.c_str();
    const char* stop = start + name.size();
    while (start < stop) {
        if (g_utf8_validate(start, stop - start, &end)) end = stop;
        for (const char* p = start; p < end; ++p)
            text += static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f ? '?' : *p;
        if (end < stop) text += '?';
        start = end + 1;
    }
    return text.empty() ? std::string(tr("(no name)")) : text;
}

GtkWidget* button(const char* label, GCallback callback, gpointer data) {
    GtkWidget* widget = gtk_button_new_with_mnemonic(label);
    g_signal_connect_swapped(widget, "clicked", callback, data);
    return widget;
}

void addAction(GtkWidget* window, const char* name, GCallback callback, gpointer data) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect_swapped(action, "activate", callback, data);
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
    g_object_unref(action);
}

void setMargins(GtkWidget* widget) {
    gtk_widget_set_margin_start(widget, 8);
    gtk_widget_set_margin_end(widget, 8);
}

}  // namespace

void ImportWindow::build(GtkApplication* app) {
    fWindow = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(fWindow), tr("Import pictures"));
    gtk_window_set_icon_name(GTK_WINDOW(fWindow), "zorv-import");
    gtk_window_set_default_size(GTK_WINDOW(fWindow), 900, 640);
    g_signal_connect(fWindow, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) {
                         return static_cast<ImportWindow*>(self)->closeRequested() ? FALSE : TRUE;
                     }),
                     this);
    addShortcuts(app);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_window_set_child(GTK_WINDOW(fWindow), column);
    for (GtkWidget* part :
         {buildInfoBar(), buildReaderRow(), buildGrid(), buildChoiceRow(), buildStatusArea()})
        gtk_box_append(GTK_BOX(column), part);
    setFolder(fFolder);
}

// Ctrl+Q and Ctrl+W close the window as its close button does (an import stops first);
// Ctrl+A selects every picture; Escape asks whether to stop a running import.
void ImportWindow::addShortcuts(GtkApplication* app) {
    addAction(fWindow, "close", G_CALLBACK(+[](GtkWindow* window) { gtk_window_close(window); }),
              fWindow);
    addAction(fWindow, "select-all", G_CALLBACK(+[](ImportWindow* self) { self->selectAll(); }),
              this);
    addAction(fWindow, "cancel", G_CALLBACK(+[](ImportWindow* self) { self->askToCancel(); }),
              this);
    const char* closeKeys[] = {"<Control>q", "<Control>w", nullptr};
    gtk_application_set_accels_for_action(app, "win.close", closeKeys);
    const char* selectKeys[] = {"<Control>a", nullptr};
    gtk_application_set_accels_for_action(app, "win.select-all", selectKeys);
    const char* cancelKeys[] = {"Escape", nullptr};
    gtk_application_set_accels_for_action(app, "win.cancel", cancelKeys);
}

// Errors, each with the buttons of what may mend it; closed with its own button.
GtkWidget* ImportWindow::buildInfoBar() {
    fInfoBar = gtk_info_bar_new();
    fInfoLabel = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(fInfoLabel), TRUE);
    gtk_label_set_xalign(GTK_LABEL(fInfoLabel), 0);
    gtk_label_set_selectable(GTK_LABEL(fInfoLabel), TRUE);
    gtk_widget_set_hexpand(fInfoLabel, TRUE);
    gtk_info_bar_add_child(GTK_INFO_BAR(fInfoBar), fInfoLabel);
    fFindButton =
        gtk_info_bar_add_button(GTK_INFO_BAR(fInfoBar), tr("_Find the reader"), kFindReader);
    fPropertiesButton = gtk_info_bar_add_button(GTK_INFO_BAR(fInfoBar),
                                                tr("Communication Properties…"), kProperties);
    fTryAgainButton = gtk_info_bar_add_button(GTK_INFO_BAR(fInfoBar), tr("_Try again"), kTryAgain);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(fInfoBar), TRUE);
    gtk_info_bar_set_revealed(GTK_INFO_BAR(fInfoBar), FALSE);
    g_signal_connect(fInfoBar, "response",
                     G_CALLBACK(+[](GtkInfoBar*, int response, gpointer self) {
                         static_cast<ImportWindow*>(self)->onInfoResponse(response);
                     }),
                     this);
    return fInfoBar;
}

// Where the reader is looked for, the plugin's window to change it, and Connect.
GtkWidget* ImportWindow::buildReaderRow() {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    setMargins(row);
    fReaderLabel = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(fReaderLabel), 0);
    gtk_widget_set_hexpand(fReaderLabel, TRUE);
    gtk_box_append(GTK_BOX(row), fReaderLabel);
    fSettingsButton = button(tr("Communication _Properties…"),
                             G_CALLBACK(+[](ImportWindow* self) { self->openSettings(); }), this);
    gtk_box_append(GTK_BOX(row), fSettingsButton);
    fConnectButton =
        button(tr("_Connect"), G_CALLBACK(+[](ImportWindow* self) { self->connect(); }), this);
    gtk_box_append(GTK_BOX(row), fConnectButton);
    gtk_box_append(GTK_BOX(row), buildMenuButton());
    return row;
}

// The thumbnails; the keyboard moves between them (arrows, Home, End) and Space or Ctrl+Space
// chooses, as in a file manager.
GtkWidget* ImportWindow::buildGrid() {
    fGrid = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(fGrid), GTK_SELECTION_MULTIPLE);
    // Off, so that a click selects with Ctrl and Shift as in a file manager.
    gtk_flow_box_set_activate_on_single_click(GTK_FLOW_BOX(fGrid), FALSE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(fGrid), TRUE);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(fGrid), 24);
    gtk_widget_set_valign(fGrid, GTK_ALIGN_START);
    gtk_accessible_update_property(GTK_ACCESSIBLE(fGrid), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   tr("Pictures on the Memory Stick"), -1);
    g_signal_connect_swapped(fGrid, "selected-children-changed",
                             G_CALLBACK(+[](ImportWindow* self) { self->updateButtons(); }), this);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), fGrid);
    gtk_widget_set_vexpand(scroller, TRUE);
    return scroller;
}

// The choice of pictures and folder, Import and Cancel.
GtkWidget* ImportWindow::buildChoiceRow() {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    setMargins(row);
    fSelectAll =
        button(tr("Select _all"), G_CALLBACK(+[](ImportWindow* self) { self->selectAll(); }), this);
    fSelectNew = button(tr("Select _new"), G_CALLBACK(+[](ImportWindow* self) {
                            gtk_flow_box_unselect_all(GTK_FLOW_BOX(self->fGrid));
                            for (auto& [number, thumb] : self->fThumbs)
                                if (!thumb.imported)
                                    gtk_flow_box_select_child(GTK_FLOW_BOX(self->fGrid),
                                                              GTK_FLOW_BOX_CHILD(thumb.child));
                        }),
                        this);
    gtk_box_append(GTK_BOX(row), fSelectAll);
    gtk_box_append(GTK_BOX(row), fSelectNew);
    GtkWidget* into = gtk_label_new(tr("Import into"));
    gtk_widget_set_hexpand(into, TRUE);
    gtk_label_set_xalign(GTK_LABEL(into), 1);
    gtk_box_append(GTK_BOX(row), into);
    fFolderButton = button("", G_CALLBACK(+[](ImportWindow* self) { self->chooseFolder(); }), this);
    gtk_box_append(GTK_BOX(row), fFolderButton);
    fImportButton =
        button(tr("_Import"), G_CALLBACK(+[](ImportWindow* self) { self->startImport(); }), this);
    gtk_widget_add_css_class(fImportButton, "suggested-action");
    gtk_box_append(GTK_BOX(row), fImportButton);
    fCancelButton =
        button(tr("C_ancel"), G_CALLBACK(+[](ImportWindow* self) { self->cancel(); }), this);
    gtk_box_append(GTK_BOX(row), fCancelButton);
    return row;
}

// The progress bar and the status line: progress, outcomes, what is going on.
GtkWidget* ImportWindow::buildStatusArea() {
    GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    fProgress = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(fProgress), TRUE);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), "");
    setMargins(fProgress);
    gtk_box_append(GTK_BOX(area), fProgress);
    fStatusLabel = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(fStatusLabel), 0);
    // A long summary or stop sentence wraps instead of widening the window.
    gtk_label_set_wrap(GTK_LABEL(fStatusLabel), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(fStatusLabel), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(fStatusLabel), 60);
    gtk_widget_set_hexpand(fStatusLabel, TRUE);
    // Beside the line that tells of the wait for a lost reader, which it ends.
    fStopButton =
        button(tr("_Stop"), G_CALLBACK(+[](ImportWindow* self) { self->cancel(); }), this);
    gtk_widget_set_valign(fStopButton, GTK_ALIGN_CENTER);
    gtk_widget_set_visible(fStopButton, FALSE);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    setMargins(row);
    gtk_widget_set_margin_bottom(row, 6);
    gtk_box_append(GTK_BOX(row), fStatusLabel);
    gtk_box_append(GTK_BOX(row), fStopButton);
    gtk_box_append(GTK_BOX(area), row);
    setStatus(tr("Press Connect to see the pictures on the Memory Stick."));
    return area;
}

// A thumbnail with its name, and under it the mark of what became of it.
GtkWidget* ImportWindow::makeThumb(Thumb& thumb) {
    GtkWidget* cell = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* picture = nullptr;
    const PictureEntry& entry = thumb.picture;
    if (!entry.rgb.empty()) {
        GBytes* bytes = g_bytes_new(entry.rgb.data(), entry.rgb.size());
        GdkTexture* texture = gdk_memory_texture_new(entry.width, entry.height, GDK_MEMORY_R8G8B8,
                                                     bytes, static_cast<gsize>(entry.width) * 3);
        g_bytes_unref(bytes);
        picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
        g_object_unref(texture);
    } else {
        picture = gtk_label_new(tr("(no preview)"));
    }
    gtk_widget_set_size_request(picture, kThumbWidth, kThumbHeight);
    gtk_box_append(GTK_BOX(cell), picture);
    GtkWidget* name = gtk_label_new(shownName(entry.name).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(name), 20);
    gtk_box_append(GTK_BOX(cell), name);
    // Always there, empty or not, so that a mark never moves the grid.
    thumb.mark = gtk_label_new("");
    gtk_widget_add_css_class(thumb.mark, "dim-label");
    gtk_label_set_ellipsize(GTK_LABEL(thumb.mark), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(thumb.mark), 20);
    gtk_box_append(GTK_BOX(cell), thumb.mark);
    thumb.child = gtk_flow_box_child_new();
    gtk_flow_box_child_set_child(GTK_FLOW_BOX_CHILD(thumb.child), cell);
    setMark(thumb, "");
    return thumb.child;
}

void ImportWindow::setMark(Thumb& thumb, const std::string& mark) {
    // A label keeps its line's height when empty only with some text in it.
    gtk_label_set_text(GTK_LABEL(thumb.mark), mark.empty() ? " " : mark.c_str());
    thumb.accessibleName = shownName(thumb.picture.name) + (mark.empty() ? "" : ", " + mark);
    gtk_accessible_update_property(GTK_ACCESSIBLE(thumb.child), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   thumb.accessibleName.c_str(), -1);
}

}  // namespace zorv::gui
