/*
 * Drives the import window: it turns the user's actions into calls to the backend and the
 * backend's events into changes of the widgets. An event goes through onMain, which runs its work
 * on the main loop and drops it once fClosed is set. fState is the centre of it: setState changes
 * it and updateButtons derives from it, from the listed thumbnails and from the selection what can
 * be pressed. A normal run goes from Idle through Connecting and Listing to Connected, then
 * Importing and back to Connected, while a stop or a failure goes through Closing to Idle. The
 * thumbnails outlive the session, so an import can start from Idle too. Closing during an import
 * is put off until the backend reports that it has ended.
 */
#include "import_window.h"

#include "importer/sentences.h"
#include "importer/session/stop.h"
#include "importer/translation.h"

namespace zorv::gui {

using importer::fill;
using importer::tr;
using importer::trn;

// fFolder and fChoices are read out of fDestination, so it has to be initialised before both.
ImportWindow::ImportWindow(GtkApplication* app, DestinationStore destination,
                           const BackendOptions& options)
    : fApp(app),
      fDestination(std::move(destination)),
      fFolder(fDestination.load()),
      fChoices(loadImportChoices(fDestination.keyFile())) {
    // The backend and the widgets must exist before refreshSettings, which asks the one and fills
    // the other.
    fBackend = makeImporterBackend(*this, options);
    build(app);
    refreshSettings();
    updateButtons();
    // A first SIGTERM, SIGINT or SIGHUP while a session is open only asks the work to stop
    // (importer/signals.h); the window then closes as Ctrl+Q does, once the session is.
    fSignalWatch = g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<ImportWindow*>(data);
            if (importer::Stop::signalNumber() == 0 || self->fClosed) return G_SOURCE_CONTINUE;
            // Zeroed because the source ends with this call; the destructor would otherwise remove
            // an id that is gone.
            self->fSignalWatch = 0;
            gtk_window_close(GTK_WINDOW(self->fWindow));
            return G_SOURCE_REMOVE;
        },
        this);
}

ImportWindow::~ImportWindow() {
    fClosed = true;
    if (fSignalWatch != 0) g_source_remove(fSignalWatch);
    // GTK does not own a native chooser, so the reference kept since chooseFolder is given back
    // here.
    if (fChooser != nullptr) g_object_unref(fChooser);
}

bool ImportWindow::finish(std::chrono::milliseconds limit) {
    // Set before the wait, so that events coming in during it change no widget. The result is the
    // backend's own answer on whether it ended within `limit`.
    fClosed = true;
    return fBackend->finish(limit);
}

// Each queued Call holds a bare pointer to this window, so the pending ones are run off while the
// window still exists. With fClosed set they do no work and are only freed. A call posted after
// this loop is not covered, so the backend should have ended before.
void ImportWindow::drain() {
    fClosed = true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The backend's events: copied, and handed to the main loop.
void ImportWindow::onMain(std::function<void()> work) {
    struct Call {
        ImportWindow* window;
        std::function<void()> work;
    };
    // From another thread the work is queued for the main loop; called on the thread that is
    // running that loop, it is done at once, before onMain returns. Callers must therefore have
    // their own state in order before they call something that may report back.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            // Asked when the work is due, not when it was posted: the window may have closed in
            // between. The Call is deleted either way by the function given last.
            if (!call->window->fClosed) call->work();
            return G_SOURCE_REMOVE;
        },
        new Call{this, std::move(work)}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void ImportWindow::setStatus(const std::string& line) {
    // Kept beside the label because importFinished takes its summary from here.
    fStatus = line;
    gtk_label_set_text(GTK_LABEL(fStatusLabel), line.c_str());
}

void ImportWindow::status(const std::string& line) {
    // The line is captured by value, as the arguments of the other events are: the caller's
    // reference may be gone by the time the work runs.
    onMain([this, line] {
        // In the wait (a lost session closing slowly), the wait's own line stays after it.
        setStatus(fState == State::Waiting ? line + " " + fWaitingLine : line);
    });
}

void ImportWindow::sessionOpened(const std::string& where, int count) {
    onMain([this, where, count] {
        // The children leave the grid before the map is cleared, as the map holds the pointers to
        // them. This is a new listing; sessionReopened keeps the old one.
        for (auto& [number, thumb] : fThumbs) gtk_flow_box_remove(GTK_FLOW_BOX(fGrid), thumb.child);
        fThumbs.clear();
        fCount = count;
        showProgressInTitle(0, 0);
        // An empty stick has nothing to list, so it goes straight to Connected.
        setState(count > 0 ? State::Listing : State::Connected);
        setStatus(count == 0 ? std::string(tr("The Memory Stick holds no pictures."))
                             : fill(trn("Connected on {1}; reading {2} picture ...",
                                        "Connected on {1}; reading {2} pictures ...",
                                        static_cast<unsigned long>(count)),
                                    {where, std::to_string(count)}));
    });
}

void ImportWindow::pictureListed(const PictureEntry& picture) {
    onMain([this, picture] {
        // Makes the entry for this number. The child must be in the grid before the mark and the
        // selection, which work on it.
        Thumb& thumb = fThumbs[picture.number];
        thumb.picture = picture;
        gtk_flow_box_append(GTK_FLOW_BOX(fGrid), makeThumb(thumb));
        markByRecord(thumb);
        // New pictures start out selected, so pressing Import right after the listing fetches just
        // those not imported yet.
        if (!thumb.imported)
            gtk_flow_box_select_child(GTK_FLOW_BOX(fGrid), GTK_FLOW_BOX_CHILD(thumb.child));
        // With 3 of 12 listed the bar stands at 0.25. Without the cast the division would be
        // between whole numbers and stay at 0 until the last picture.
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress),
                                      static_cast<double>(fThumbs.size()) / fCount);
        const std::string text = fill(tr("Thumbnail {1} of {2}"),
                                      {std::to_string(fThumbs.size()), std::to_string(fCount)});
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), text.c_str());
        // After the selection, since the Import button depends on it.
        updateButtons();
    });
}

void ImportWindow::listingFinished() {
    onMain([this] {
        setState(State::Connected);
        setStatus(importer::countText(fCount, "The Memory Stick holds {1} picture.",
                                      "The Memory Stick holds {1} pictures."));
    });
}

// Neither the state nor the thumbnails are touched: the listing still holds and the work under way
// goes on.
void ImportWindow::sessionReopened(const std::string& where) {
    onMain([this, where] {
        setStatus(fill(tr("Connected again on {1}; the Memory Stick is the one listed."), {where}));
    });
}

void ImportWindow::stickChanged(const std::string& sentence) {
    onMain([this, sentence] { showMessage(sentence, GTK_MESSAGE_INFO); });
}

void ImportWindow::progress(const ImportProgress& progress) {
    onMain([this, progress] {
        const importer::PictureStep& step = progress.step;
        // The position counts from 1, so the pictures before this one are position - 1, and
        // `share` is the part of this one that is in. Half of picture 3 of 4 gives (2 + 0.5) / 4 =
        // 0.625.
        gtk_progress_bar_set_fraction(
            GTK_PROGRESS_BAR(fProgress),
            (static_cast<double>(step.position - 1) + progress.share) / step.total);
        std::string text = fill(
            tr("Picture {1} of {2}: {3}"),
            {std::to_string(step.position), std::to_string(step.total), bytesText(progress.bytes)});
        // Each part wraps the text so far as {1}, so a translation can order the pieces its own
        // way. A speed of 0 is left out.
        if (progress.bytesPerSecond > 0)
            text = fill(tr("{1}, {2}/s"), {text, bytesText(progress.bytesPerSecond)});
        // Tested for being there, not for its value: an estimate of 0 seconds is still shown.
        if (progress.secondsLeft)
            text = fill(tr("{1}, {2} (estimate)"),
                        {text, importer::timeLeftText(*progress.secondsLeft)});
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), text.c_str());
        showProgressInTitle(static_cast<int>(step.position), static_cast<int>(step.total));
        fOnTheWay = step;
    });
}

void ImportWindow::pictureDone(const importer::PictureOutcome& outcome,
                               const std::string& problem) {
    onMain([this, outcome, problem] {
        using Kind = importer::PictureOutcome::Kind;
        if (outcome.kind == Kind::Saved || outcome.kind == Kind::SavedUnderNewName)
            setStatus(fill(tr("Saved {1}"), {outcome.path}));
        // Independent of the outcome: a picture that was saved can come with a problem as well.
        if (!problem.empty()) showMessage(problem, GTK_MESSAGE_WARNING);
        // Looked up with find, because [] would add an empty thumbnail without a child for a
        // number that is not listed.
        auto found = fThumbs.find(outcome.number);
        if (found == fThumbs.end()) return;
        Thumb& thumb = found->second;
        setMark(thumb, importer::outcomeMark(outcome));
        // These stay selected and not imported, so the next press of Import tries them again. The
        // others are done and leave the selection.
        if (outcome.kind == Kind::Failed || outcome.kind == Kind::NotTried) return;
        thumb.imported = true;
        gtk_flow_box_unselect_child(GTK_FLOW_BOX(fGrid), GTK_FLOW_BOX_CHILD(thumb.child));
    });
}

void ImportWindow::importFinished(const ImportSummary& summary) {
    onMain([this, summary] {
        setStatus(summarySentence(summary));
        // Kept for sessionClosed, which puts it before its own sentence; otherwise the summary
        // would be overwritten as soon as the session closes.
        fOutcome = fStatus;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress), summary.stopped ? 0 : 1);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), "");
        showProgressInTitle(0, 0);
        // After a stop the session is on its way down and sessionClosed will bring Idle; otherwise
        // it stays open for another import.
        setState(summary.stopped ? State::Closing : State::Connected);
        tellIfUnseen(summary);
        // The last picture came in before the stop did: the session closes as the window goes.
        if (fCloseWhenDone && !summary.stopped) gtk_window_close(GTK_WINDOW(fWindow));
    });
}

void ImportWindow::failed(const std::string& sentence, Remedy remedy) {
    onMain([this, sentence, remedy] {
        showMessage(sentence, GTK_MESSAGE_ERROR, remedy);
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress), 0);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), "");
        showProgressInTitle(0, 0);
        // While the settings window is open the state stays Settings, and settingsWindowClosed
        // ends it. In the other cases Closing holds until sessionClosed.
        if (fState != State::Settings) setState(State::Closing);
    });
}

void ImportWindow::sessionClosed() {
    onMain([this] {
        setStatus(fOutcome.empty()
                      ? std::string(tr("The session with the reader is closed."))
                      : fill(tr("{1} The session with the reader is closed."), {fOutcome}));
        // Cleared once told, so that a later session does not end with this one's summary. The
        // thumbnails stay, for an import from Idle.
        fOutcome.clear();
        showProgressInTitle(0, 0);
        setState(State::Idle);
        // The close that was put off by closeRequested: nothing is importing now, so this time it
        // goes through.
        if (fCloseWhenDone) gtk_window_close(GTK_WINDOW(fWindow));
    });
}

void ImportWindow::settingsWindowClosed() {
    onMain([this] {
        refreshSettings();
        setState(State::Idle);
    });
}

void ImportWindow::readerSearchEnded(const std::string& found, const std::string& sentence) {
    onMain([this, found, sentence] {
        // Idle first, so the remedy buttons can be pressed. The search's own sentence comes after
        // refreshSettings, which may show a message itself that this one then replaces.
        setState(State::Idle);
        refreshSettings();
        if (found.empty()) {
            showMessage(sentence, GTK_MESSAGE_ERROR, Remedy::FindReader);
            return;
        }
        // Names the button the user was about to use: fTryImport tells whether the last attempt
        // was an import or a connection.
        setStatus(fill(fTryImport ? tr("{1} Press Import to go on.") : tr("{1} Press Connect."),
                       {sentence}));
    });
}

void ImportWindow::setState(State state) {
    // Assigned before the buttons are worked out, since they are derived from it.
    fState = state;
    updateButtons();
}

void ImportWindow::refreshSettings() {
    PortSummary settings = fBackend->settings();
    std::string text =
        settings.problem.empty()
            ? fill(tr("Reader on {1} at {2} bps"), {settings.port, std::to_string(settings.bps)})
            : settings.problem;
    // Wraps whichever text was chosen, the port and speed or the problem.
    if (settings.oneOff) text = fill(tr("{1} (for this run)"), {text});
    gtk_label_set_text(GTK_LABEL(fReaderLabel), text.c_str());
    // Given on the command line, the port and speed are this run's: what the plugin's window
    // saves then holds for this run too.
    gtk_widget_set_tooltip_text(
        fSettingsButton, settings.oneOff
                             ? tr("This run uses the port and speed given on the command line; "
                                  "what you choose here holds until the window closes.")
                             : tr("The port and speed of the reader, kept for every run."));
    if (!settings.problem.empty())
        showMessage(settings.problem, GTK_MESSAGE_ERROR, Remedy::FindReader);
}

// Needed when the folder changes, since what counts as imported goes by the folder. It only takes
// pictures out of the selection: one that is new in this folder is not selected, so the user's own
// choice is not widened.
void ImportWindow::refreshMarks() {
    for (auto& [number, thumb] : fThumbs) {
        markByRecord(thumb);
        if (thumb.imported)
            gtk_flow_box_unselect_child(GTK_FLOW_BOX(fGrid), GTK_FLOW_BOX_CHILD(thumb.child));
    }
}

void ImportWindow::showMessage(const std::string& text, GtkMessageType type, Remedy remedy) {
    fMessage = text;
    fMessageType = type;
    // An empty text hides the bar and takes any remedy with it, which is how the callers clear a
    // message. Try again goes with every remedy, the other two buttons only with FindReader.
    fRemedy = text.empty() ? Remedy::None : remedy;
    gtk_label_set_text(GTK_LABEL(fInfoLabel), text.c_str());
    gtk_info_bar_set_message_type(GTK_INFO_BAR(fInfoBar), type);
    gtk_widget_set_visible(fFindButton, fRemedy == Remedy::FindReader);
    gtk_widget_set_visible(fPropertiesButton, fRemedy == Remedy::FindReader);
    gtk_widget_set_visible(fTryAgainButton, fRemedy != Remedy::None);
    gtk_info_bar_set_revealed(GTK_INFO_BAR(fInfoBar), !text.empty());
    updateButtons();
}

void ImportWindow::onInfoResponse(int response) {
    // Cleared before the action, because the action may show a new message, which would be wiped
    // if this came after.
    showMessage("", GTK_MESSAGE_INFO);
    switch (response) {
        case kFindReader:
            setState(State::Finding);
            setStatus(tr("Looking for the reader on every serial port ..."));
            fBackend->findReader();
            break;
        case kProperties:
            openSettings();
            break;
        case kTryAgain:
            // Repeats what failed: startImport and connect each set fTryImport when they begin.
            if (fTryImport)
                startImport();
            else
                connect();
            break;
        default:  // closed
            break;
    }
}

void ImportWindow::chooseFolder() {
    // The last chooser is released only now: it has to live on while it is shown, beyond the end
    // of this method.
    if (fChooser != nullptr) g_object_unref(fChooser);
    fChooser = gtk_file_chooser_native_new(tr("Import into"), GTK_WINDOW(fWindow),
                                           GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, tr("_Select"),
                                           tr("_Cancel"));
    GFile* current = g_file_new_for_path(fFolder.c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fChooser), current, nullptr);
    g_object_unref(current);
    g_signal_connect(fChooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer self) {
                         if (response != GTK_RESPONSE_ACCEPT) return;
                         GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                         if (file == nullptr) return;
                         // Null for a place without a local path; the folder then stays as it was.
                         // The path and the file are both ours to free.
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
    // Compared before fFolder is overwritten. The button is labelled in either case, while the
    // saving and the marks are left out for the folder already in use.
    const bool changed = folder != fFolder;
    fFolder = folder;
    gtk_button_set_label(GTK_BUTTON(fFolderButton), folder.c_str());
    // A path, not a label with a mnemonic: its underscores are shown.
    gtk_button_set_use_underline(GTK_BUTTON(fFolderButton), FALSE);
    if (!changed) return;
    std::string error;
    // A failed save is only a warning: the new folder is used for this run all the same.
    if (!fDestination.save(folder, &error)) showMessage(error, GTK_MESSAGE_WARNING);
    refreshMarks();
}

// In the order of fThumbs, not in the order in which the user picked them.
std::vector<int> ImportWindow::selectedNumbers() const {
    std::vector<int> numbers;
    for (const auto& [number, thumb] : fThumbs)
        if (gtk_flow_box_child_is_selected(GTK_FLOW_BOX_CHILD(thumb.child)))
            numbers.push_back(number);
    return numbers;
}

void ImportWindow::connect() {
    // The same button disconnects while a session is open. In states other than Connected and Idle
    // a press does nothing.
    if (fState == State::Connected) {
        setState(State::Closing);
        fBackend->disconnect();
        return;
    }
    if (fState != State::Idle) return;
    showMessage("", GTK_MESSAGE_INFO);
    fOutcome.clear();
    fTryImport = false;
    // Set before the backend is called, so that its events find this state and are not overwritten
    // by it. The import below keeps the same order.
    setState(State::Connecting);
    fBackend->connect();
}

// From a listing whose session is open, or closed since (a stop): the backend opens it again
// and checks that the stick is the same one.
void ImportWindow::startImport() {
    std::vector<int> numbers = selectedNumbers();
    // The same condition as the one that enables the Import button; it is asked again because Try
    // again comes here without that button.
    const bool listed = fState == State::Connected || (fState == State::Idle && !fThumbs.empty());
    if (numbers.empty() || !listed) return;
    showMessage("", GTK_MESSAGE_INFO);
    fOutcome.clear();
    fTryImport = true;
    // Marks from an earlier attempt go, so what shows afterwards is this import's. The numbers
    // come from fThumbs, so [] adds nothing here.
    for (int number : numbers) setMark(fThumbs[number], "");
    setState(State::Importing);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(fProgress), 0);
    // The last import's summary goes: it is not this one's.
    setStatus(fill(trn("Importing {1} picture into {2} ...", "Importing {1} pictures into {2} ...",
                       numbers.size()),
                   {std::to_string(numbers.size()), fFolder}));
    fBackend->importPictures(numbers, fFolder, fChoices);
}

// Only asks: the state changes when the backend reports the end, and until then the buttons stay
// as they are.
void ImportWindow::cancel() {
    fBackend->requestStop();
    setStatus(fState == State::Waiting ? tr("Stopping the wait for the reader ...")
                                       : tr("Stopping: closing the session ..."));
}

// Escape: a running import stops only once the user says so.
void ImportWindow::askToCancel() {
    // A second Escape finds the question open and does not stack another on it.
    if (!importing() || fAsking != nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    fAsking = gtk_message_dialog_new(GTK_WINDOW(fWindow), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                     GTK_BUTTONS_NONE, "%s", tr("Stop the import?"));
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(fAsking), "%s",
        tr("The picture on the way is given up; the pictures saved so far stay."));
    gtk_dialog_add_button(GTK_DIALOG(fAsking), tr("_Go on"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(fAsking), tr("_Stop"), GTK_RESPONSE_ACCEPT);
    // Enter means going on, so the import is not stopped by a stray key.
    gtk_dialog_set_default_response(GTK_DIALOG(fAsking), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(fAsking), tr("Stop the import?"));
    g_signal_connect(fAsking, "response",
                     G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                         auto* self = static_cast<ImportWindow*>(data);
                         // Cleared first, so that the question can be asked again later. The
                         // import may have ended while the question stood open, hence the second
                         // look at importing(). An answer other than Stop, closing the dialog
                         // included, lets it go on.
                         self->fAsking = nullptr;
                         gtk_window_destroy(GTK_WINDOW(dialog));
                         if (response == GTK_RESPONSE_ACCEPT && self->importing()) self->cancel();
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(fAsking));
}

void ImportWindow::selectAll() {
    if (!fThumbs.empty() && !importing()) gtk_flow_box_select_all(GTK_FLOW_BOX(fGrid));
}

void ImportWindow::openSettings() {
    // Only without a session. The state then stays Settings until settingsWindowClosed, which also
    // reads the new settings.
    if (fState != State::Idle) return;
    setState(State::Settings);
    fBackend->openSettingsWindow();
}

// Works only from the state, the thumbnails and the selection, so it can be called as often as
// wanted and must be called after a change to one of them.
void ImportWindow::updateButtons() {
    const bool idle = fState == State::Idle;
    const bool connected = fState == State::Connected;
    const bool busy = fState == State::Connecting || fState == State::Listing || importing() ||
                      fState == State::Finding;
    gtk_widget_set_sensitive(fSettingsButton, idle);
    gtk_widget_set_sensitive(fConnectButton, idle || connected);
    gtk_button_set_label(GTK_BUTTON(fConnectButton),
                         connected ? tr("_Disconnect") : tr("_Connect"));
    gtk_button_set_use_underline(GTK_BUTTON(fConnectButton), TRUE);
    const bool choosing = !fThumbs.empty() && !importing();
    gtk_widget_set_sensitive(fSelectAll, choosing);
    gtk_widget_set_sensitive(fSelectNew, choosing);
    gtk_widget_set_sensitive(fFolderButton, !importing());
    gtk_widget_set_sensitive(fMenuButton, !importing());
    // Idle with thumbnails counts as well: startImport has the session opened again.
    const bool listed = connected || (idle && !fThumbs.empty());
    gtk_widget_set_sensitive(fImportButton, listed && !selectedNumbers().empty());
    gtk_widget_set_sensitive(fCancelButton, busy);
    // Stop goes with the wait; the keyboard goes to the grid, not to the next control GTK
    // finds (the info bar's text, all selected).
    const bool waiting = fState == State::Waiting;
    if (!waiting && gtk_widget_has_focus(fStopButton)) gtk_widget_grab_focus(fGrid);
    gtk_widget_set_visible(fStopButton, waiting);
    // Their actions start from Idle. After a failure the message shows at once, but its buttons
    // wake up only when sessionClosed has brought Idle.
    for (GtkWidget* remedy : {fFindButton, fPropertiesButton, fTryAgainButton})
        gtk_widget_set_sensitive(remedy, idle);
}

// True lets the window go. With an import running the first request is answered with false and
// remembered in fCloseWhenDone; importFinished or sessionClosed then closes the window and comes
// here again, past the second test.
bool ImportWindow::closeRequested() {
    if (fState == State::Settings) {
        showMessage(tr("Close the Communication Properties window first."), GTK_MESSAGE_INFO);
        return false;
    }
    // The picture on the way is given up within a block and the session closed the normal
    // way first, so the reader is back at its start speed; asked twice, the window closes at
    // once.
    if (importing() && !fCloseWhenDone) {
        fCloseWhenDone = true;
        fBackend->requestStop();
        showMessage(tr("Stopping and closing the session; the window closes then."),
                    GTK_MESSAGE_INFO);
        return false;
    }
    fBackend->requestStop();
    // From here on queued events are dropped, as the widgets are about to go.
    fClosed = true;
    return true;
}

const char* ImportWindow::stateName(State state) {
    // There is no default, so a compiler can warn when a new state has no name here; "?" is left
    // for a value outside the enumeration.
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
        case State::Waiting:
            return "waiting";
        case State::Closing:
            return "closing";
        case State::Settings:
            return "settings";
        case State::Finding:
            return "finding";
    }
    return "?";
}

}  // namespace zorv::gui
