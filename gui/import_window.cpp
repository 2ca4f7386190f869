#include "import_window.h"

namespace zorv::gui {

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
    return text.empty() ? std::string("(no name)") : text;
}

GtkWidget* button(const char* label, GCallback callback, gpointer data) {
    GtkWidget* widget = gtk_button_new_with_mnemonic(label);
    g_signal_connect_swapped(widget, "clicked", callback, data);
    return widget;
}

}  // namespace

ImportWindow::ImportWindow(GtkApplication* app, DestinationStore destination,
                           const BackendOptions& options)
    : fDestination(std::move(destination)), fFolder(fDestination.load()) {
    fBackend = makeImporterBackend(*this, options);
    build(app);
    refreshSettings();
    updateButtons();
}

ImportWindow::~ImportWindow() {
    fClosed = true;
    if (fChooser != nullptr) g_object_unref(fChooser);
}

void ImportWindow::present() {
    gtk_window_present(GTK_WINDOW(fWindow));
}

bool ImportWindow::finish(std::chrono::milliseconds limit) {
    fClosed = true;
    return fBackend->finish(limit);
}

void ImportWindow::drain() {
    fClosed = true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void ImportWindow::build(GtkApplication* app) {
    fWindow = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(fWindow), "Import pictures");
    gtk_window_set_icon_name(GTK_WINDOW(fWindow), "zorv-import");
    gtk_window_set_default_size(GTK_WINDOW(fWindow), 900, 640);
    g_signal_connect(fWindow, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) {
                         return static_cast<ImportWindow*>(self)->closeRequested() ? FALSE : TRUE;
                     }),
                     this);
    // Ctrl+Q and Ctrl+W close the window as its close button does.
    GSimpleAction* close = g_simple_action_new("close", nullptr);
    g_signal_connect_swapped(close, "activate",
                             G_CALLBACK(+[](GtkWindow* window) { gtk_window_close(window); }),
                             fWindow);
    g_action_map_add_action(G_ACTION_MAP(fWindow), G_ACTION(close));
    g_object_unref(close);
    const char* closeKeys[] = {"<Control>q", "<Control>w", nullptr};
    gtk_application_set_accels_for_action(app, "win.close", closeKeys);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_window_set_child(GTK_WINDOW(fWindow), column);

    fInfoBar = gtk_info_bar_new();
    fInfoLabel = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(fInfoLabel), TRUE);
    gtk_label_set_xalign(GTK_LABEL(fInfoLabel), 0);
    gtk_label_set_selectable(GTK_LABEL(fInfoLabel), TRUE);
    gtk_widget_set_hexpand(fInfoLabel, TRUE);
    gtk_info_bar_add_child(GTK_INFO_BAR(fInfoBar), fInfoLabel);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(fInfoBar), TRUE);
    gtk_info_bar_set_revealed(GTK_INFO_BAR(fInfoBar), FALSE);
    g_signal_connect(fInfoBar, "response", G_CALLBACK(+[](GtkInfoBar* bar, int, gpointer self) {
                         gtk_info_bar_set_revealed(bar, FALSE);
                         static_cast<ImportWindow*>(self)->fMessage.clear();
                     }),
                     this);
    gtk_box_append(GTK_BOX(column), fInfoBar);

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_start(top, 8);
    gtk_widget_set_margin_end(top, 8);
    fReaderLabel = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(fReaderLabel), 0);
    gtk_widget_set_hexpand(fReaderLabel, TRUE);
    gtk_box_append(GTK_BOX(top), fReaderLabel);
    fSettingsButton = button("Communication _Properties…", G_CALLBACK(+[](ImportWindow* self) {
                                 self->setState(State::Settings);
                                 self->fBackend->openSettingsWindow();
                             }),
                             this);
    gtk_box_append(GTK_BOX(top), fSettingsButton);
    fConnectButton = button("_Connect", G_CALLBACK(+[](ImportWindow* self) {
                                if (self->fState == State::Connected) {
                                    self->setState(State::Closing);
                                    self->fBackend->disconnect();
                                    return;
                                }
                                self->showMessage("", GTK_MESSAGE_INFO);
                                self->fOutcome.clear();
                                self->setState(State::Connecting);
                                self->fBackend->connect();
                            }),
                            this);
    gtk_box_append(GTK_BOX(top), fConnectButton);
    gtk_box_append(GTK_BOX(column), top);

    fGrid = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(fGrid), GTK_SELECTION_MULTIPLE);
    // Off, so that a click selects with Ctrl and Shift as in a file manager.
    gtk_flow_box_set_activate_on_single_click(GTK_FLOW_BOX(fGrid), FALSE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(fGrid), TRUE);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(fGrid), 24);
    gtk_widget_set_valign(fGrid, GTK_ALIGN_START);
    g_signal_connect_swapped(fGrid, "selected-children-changed",
                             G_CALLBACK(+[](ImportWindow* self) { self->updateButtons(); }), this);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), fGrid);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(column), scroller);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_start(bottom, 8);
    gtk_widget_set_margin_end(bottom, 8);
    fSelectAll = button("Select _all", G_CALLBACK(+[](ImportWindow* self) {
                            gtk_flow_box_select_all(GTK_FLOW_BOX(self->fGrid));
                        }),
                        this);
    fSelectNew = button("Select _new", G_CALLBACK(+[](ImportWindow* self) {
                            gtk_flow_box_unselect_all(GTK_FLOW_BOX(self->fGrid));
                            for (auto& [number, thumb] : self->fThumbs)
                                if (!thumb.imported)
                                    gtk_flow_box_select_child(GTK_FLOW_BOX(self->fGrid),
                                                              GTK_FLOW_BOX_CHILD(thumb.child));
                        }),
                        this);
    gtk_box_append(GTK_BOX(bottom), fSelectAll);
    gtk_box_append(GTK_BOX(bottom), fSelectNew);
    GtkWidget* into = gtk_label_new("Import into");
    gtk_widget_set_hexpand(into, TRUE);
    gtk_label_set_xalign(GTK_LABEL(into), 1);
    gtk_box_append(GTK_BOX(bottom), into);
    fFolderButton = button("", G_CALLBACK(+[](ImportWindow* self) { self->chooseFolder(); }), this);
    gtk_box_append(GTK_BOX(bottom), fFolderButton);
    fImportButton =
        button("_Import", G_CALLBACK(+[](ImportWindow* self) { self->startImport(); }), this);
    gtk_widget_add_css_class(fImportButton, "suggested-action");
    gtk_box_append(GTK_BOX(bottom), fImportButton);
    fCancelButton = button("C_ancel", G_CALLBACK(+[](ImportWindow* self) {
                               self->fBackend->requestStop();
                               self->status("Stopping: closing the session ...");
                           }),
                           this);
    gtk_box_append(GTK_BOX(bottom), fCancelButton);
    gtk_box_append(GTK_BOX(column), bottom);

    fProgress = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(fProgress), TRUE);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), "");
    gtk_widget_set_margin_start(fProgress, 8);
    gtk_widget_set_margin_end(fProgress, 8);
    gtk_box_append(GTK_BOX(column), fProgress);
    fStatusLabel = gtk_label_new("Press Connect to see the pictures on the Memory Stick.");
    gtk_label_set_xalign(GTK_LABEL(fStatusLabel), 0);
    // A long summary or stop sentence wraps instead of widening the window.
    gtk_label_set_wrap(GTK_LABEL(fStatusLabel), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(fStatusLabel), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(fStatusLabel), 60);
    gtk_widget_set_margin_start(fStatusLabel, 8);
    gtk_widget_set_margin_end(fStatusLabel, 8);
    gtk_widget_set_margin_bottom(fStatusLabel, 6);
    gtk_box_append(GTK_BOX(column), fStatusLabel);
    fStatus = gtk_label_get_text(GTK_LABEL(fStatusLabel));
    setFolder(fFolder);
}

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
        picture = gtk_label_new("(no preview)");
    }
    gtk_widget_set_size_request(picture, kThumbWidth, kThumbHeight);
    gtk_box_append(GTK_BOX(cell), picture);
    GtkWidget* name = gtk_label_new(shownName(entry.name).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(name), 20);
    gtk_box_append(GTK_BOX(cell), name);
    thumb.mark = gtk_label_new("already imported");
    gtk_widget_add_css_class(thumb.mark, "dim-label");
    gtk_widget_set_visible(thumb.mark, FALSE);
    gtk_box_append(GTK_BOX(cell), thumb.mark);
    thumb.child = gtk_flow_box_child_new();
    gtk_flow_box_child_set_child(GTK_FLOW_BOX_CHILD(thumb.child), cell);
    return thumb.child;
}

// The backend's events: copied, and handed to the main loop.
void ImportWindow::onMain(std::function<void()> work) {
    struct Call {
        ImportWindow* window;
        std::function<void()> work;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            if (!call->window->fClosed) call->work();
            return G_SOURCE_REMOVE;
        },
        new Call{this, std::move(work)}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void ImportWindow::status(const std::string& line) {
    onMain([this, line] {
        fStatus = line;
        gtk_label_set_text(GTK_LABEL(fStatusLabel), line.c_str());
    });
}

void ImportWindow::sessionOpened(const std::string& where, int count) {
    onMain([this, where, count] {
        for (auto& [number, thumb] : fThumbs) gtk_flow_box_remove(GTK_FLOW_BOX(fGrid), thumb.child);
        fThumbs.clear();
        fCount = count;
        setState(count > 0 ? State::Listing : State::Connected);
        fStatus = count == 0 ? "The Memory Stick holds no pictures."
                             : "Connected on " + where + "; reading " + std::to_string(count) +
                                   (count == 1 ? " picture ..." : " pictures ...");
        gtk_label_set_text(GTK_LABEL(fStatusLabel), fStatus.c_str());
    });
}

void ImportWindow::pictureListed(const PictureEntry& picture) {
    onMain([this, picture] {
        Thumb& thumb = fThumbs[picture.number];
        thumb.picture = picture;
        gtk_flow_box_append(GTK_FLOW_BOX(fGrid), makeThumb(thumb));
        thumb.imported = fBackend->alreadyImported(fFolder, picture);
        gtk_widget_set_visible(thumb.mark, thumb.imported);
        if (!thumb.imported)
            gtk_flow_box_select_child(GTK_FLOW_BOX(fGrid), GTK_FLOW_BOX_CHILD(thumb.child));
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress),
                                      static_cast<double>(fThumbs.size()) / fCount);
        const std::string text =
            "Thumbnail " + std::to_string(fThumbs.size()) + " of " + std::to_string(fCount);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), text.c_str());
        updateButtons();
    });
}

void ImportWindow::listingFinished() {
    onMain([this] {
        setState(State::Connected);
        fStatus = "The Memory Stick holds " + std::to_string(fCount) +
                  (fCount == 1 ? " picture." : " pictures.");
        gtk_label_set_text(GTK_LABEL(fStatusLabel), fStatus.c_str());
    });
}

void ImportWindow::progress(const ImportProgress& progress) {
    onMain([this, progress] {
        double part = progress.size > 0 ? static_cast<double>(progress.bytes) / progress.size : 0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress),
                                      (progress.position - 1 + part) / progress.total);
        std::string text = "Picture " + std::to_string(progress.position) + " of " +
                           std::to_string(progress.total) + ": " + bytesText(progress.bytes);
        if (progress.bytesPerSecond > 0) text += ", " + bytesText(progress.bytesPerSecond) + "/s";
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), text.c_str());
    });
}

void ImportWindow::pictureSaved(int number, const std::string& path) {
    onMain([this, number, path] {
        fStatus = "Saved " + path;
        gtk_label_set_text(GTK_LABEL(fStatusLabel), fStatus.c_str());
        auto found = fThumbs.find(number);
        if (found == fThumbs.end()) return;
        found->second.imported = true;
        gtk_widget_set_visible(found->second.mark, TRUE);
        gtk_flow_box_unselect_child(GTK_FLOW_BOX(fGrid), GTK_FLOW_BOX_CHILD(found->second.child));
    });
}

void ImportWindow::notice(const std::string& sentence) {
    onMain([this, sentence] { showMessage(sentence, GTK_MESSAGE_WARNING); });
}

void ImportWindow::importFinished(const ImportSummary& summary) {
    onMain([this, summary] {
        fStatus = summarySentence(summary);
        if (summary.stopped) fStatus += " Stopped: the pictures saved so far stay.";
        fOutcome = fStatus;
        gtk_label_set_text(GTK_LABEL(fStatusLabel), fStatus.c_str());
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress), summary.stopped ? 0 : 1);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), "");
        setState(summary.stopped ? State::Closing : State::Connected);
        // The last picture came in before the stop did: the session closes as the window goes.
        if (fCloseWhenDone && !summary.stopped) gtk_window_close(GTK_WINDOW(fWindow));
    });
}

void ImportWindow::failed(const std::string& sentence) {
    onMain([this, sentence] {
        showMessage(sentence, GTK_MESSAGE_ERROR);
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress), 0);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), "");
        if (fState != State::Settings) setState(State::Closing);
    });
}

void ImportWindow::sessionClosed() {
    onMain([this] {
        fStatus = fOutcome.empty() ? std::string("The session with the reader is closed.")
                                   : fOutcome + " The session with the reader is closed.";
        gtk_label_set_text(GTK_LABEL(fStatusLabel), fStatus.c_str());
        fOutcome.clear();
        setState(State::Idle);
        if (fCloseWhenDone) gtk_window_close(GTK_WINDOW(fWindow));
    });
}

void ImportWindow::settingsWindowClosed() {
    onMain([this] {
        refreshSettings();
        setState(State::Idle);
    });
}

void ImportWindow::setState(State state) {
    fState = state;
    updateButtons();
}

void ImportWindow::refreshSettings() {
    PortSummary settings = fBackend->settings();
    std::string text = settings.problem.empty() ? "Reader on " + settings.port + " at " +
                                                      std::to_string(settings.bps) + " bps"
                                                : settings.problem;
    if (settings.oneOff) text += " (for this run)";
    gtk_label_set_text(GTK_LABEL(fReaderLabel), text.c_str());
    gtk_widget_set_visible(fSettingsButton, !settings.oneOff);
    if (!settings.problem.empty()) showMessage(settings.problem, GTK_MESSAGE_ERROR);
}

void ImportWindow::refreshMarks() {
    for (auto& [number, thumb] : fThumbs) {
        thumb.imported = fBackend->alreadyImported(fFolder, thumb.picture);
        gtk_widget_set_visible(thumb.mark, thumb.imported);
        if (thumb.imported)
            gtk_flow_box_unselect_child(GTK_FLOW_BOX(fGrid), GTK_FLOW_BOX_CHILD(thumb.child));
    }
}

void ImportWindow::showMessage(const std::string& text, GtkMessageType type) {
    fMessage = text;
    fMessageType = type;
    gtk_label_set_text(GTK_LABEL(fInfoLabel), text.c_str());
    gtk_info_bar_set_message_type(GTK_INFO_BAR(fInfoBar), type);
    gtk_info_bar_set_revealed(GTK_INFO_BAR(fInfoBar), !text.empty());
}

void ImportWindow::chooseFolder() {
    if (fChooser != nullptr) g_object_unref(fChooser);
    fChooser =
        gtk_file_chooser_native_new("Import into", GTK_WINDOW(fWindow),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    GFile* current = g_file_new_for_path(fFolder.c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fChooser), current, nullptr);
    g_object_unref(current);
    g_signal_connect(fChooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer self) {
                         if (response != GTK_RESPONSE_ACCEPT) return;
                         GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                         if (file == nullptr) return;
                         if (char* path = g_file_get_path(file)) {
                             static_cast<ImportWindow*>(self)->setFolder(path);
                             g_free(path);
                         }
                         g_object_unref(file);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(fChooser));
}

void ImportWindow::setFolder(const std::string& folder) {
    const bool changed = folder != fFolder;
    fFolder = folder;
    gtk_button_set_label(GTK_BUTTON(fFolderButton), folder.c_str());
    if (!changed) return;
    std::string error;
    if (!fDestination.save(folder, &error)) showMessage(error, GTK_MESSAGE_WARNING);
    refreshMarks();
}

std::vector<int> ImportWindow::selectedNumbers() const {
    std::vector<int> numbers;
    for (const auto& [number, thumb] : fThumbs)
        if (gtk_flow_box_child_is_selected(GTK_FLOW_BOX_CHILD(thumb.child)))
            numbers.push_back(number);
    return numbers;
}

void ImportWindow::startImport() {
    std::vector<int> numbers = selectedNumbers();
    if (numbers.empty() || fState != State::Connected) return;
    showMessage("", GTK_MESSAGE_INFO);
    setState(State::Importing);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress), 0);
    fBackend->importPictures(numbers, fFolder);
}

void ImportWindow::updateButtons() {
    const bool idle = fState == State::Idle;
    const bool connected = fState == State::Connected;
    const bool busy =
        fState == State::Connecting || fState == State::Listing || fState == State::Importing;
    gtk_widget_set_sensitive(fSettingsButton, idle);
    gtk_widget_set_sensitive(fConnectButton, idle || connected);
    gtk_button_set_label(GTK_BUTTON(fConnectButton), connected ? "_Disconnect" : "_Connect");
    gtk_button_set_use_underline(GTK_BUTTON(fConnectButton), TRUE);
    const bool choosing = !fThumbs.empty() && fState != State::Importing;
    gtk_widget_set_sensitive(fSelectAll, choosing);
    gtk_widget_set_sensitive(fSelectNew, choosing);
    gtk_widget_set_sensitive(fFolderButton, fState != State::Importing);
    gtk_widget_set_sensitive(fImportButton, connected && !selectedNumbers().empty());
    gtk_widget_set_sensitive(fCancelButton, busy);
}

bool ImportWindow::closeRequested() {
    if (fState == State::Settings) {
        showMessage("Close the Communication Properties window first.", GTK_MESSAGE_INFO);
        return false;
    }
    // The picture on the way is given up within a block and the session closed the normal
    // way first, so the reader is back at its start speed; asked twice, the window closes at
    // once.
    if (fState == State::Importing && !fCloseWhenDone) {
        fCloseWhenDone = true;
        fBackend->requestStop();
        showMessage("Stopping and closing the session; the window closes then.", GTK_MESSAGE_INFO);
        return false;
    }
    fBackend->requestStop();
    fClosed = true;
    return true;
}

const char* ImportWindow::stateName(State state) {
    switch (state) {
        case State::Idle:
            return "idle";
        case State::Connecting:
            return "connecting";
        case State::Listing:
            return "listing";
        case State::Connected:
            return "connected";
        case State::Importing:
            return "importing";
        case State::Closing:
            return "closing";
        case State::Settings:
            return "settings";
    }
    return "?";
}

}  // namespace zorv::gui
