// The import window: the reader's settings, the thumbnails as they arrive, the choice of
// pictures and folder, and the import with its progress. Widgets are touched on the main loop
// only; the backend's events are handed over to it.
//
// Progress and outcomes go to the status area, what became of each picture to a mark under
// its name, and errors to the info bar with the action that mends them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "destination.h"
#include "import_backend.h"
#include "import_options.h"

namespace zorv::gui {

class ImportWindow : public ImportEvents {
public:
    ImportWindow(GtkApplication* app, DestinationStore destination, const BackendOptions& options);
    ~ImportWindow() override;
    ImportWindow(const ImportWindow&) = delete;
    ImportWindow& operator=(const ImportWindow&) = delete;

    void present();
    // Ends the backend's work, waiting at most `limit`; false when it is still busy.
    bool finish(std::chrono::milliseconds limit);
    // Runs the events still queued for the main loop, without touching the widgets.
    void drain();

    // For the state file of automated tests (window_state.cpp); empty once closed.
    std::string describeState() const;

    // ImportEvents: called on the backend's threads.
    void status(const std::string& line) override;
    void sessionOpened(const std::string& where, int count) override;
    void pictureListed(const PictureEntry& picture) override;
    void listingFinished() override;
    void sessionReopened(const std::string& where) override;
    void stickChanged(const std::string& sentence) override;
    void waitingForReader(const std::string& sentence, const std::string& device) override;
    void readerBack(const std::string& device, size_t left) override;
    void progress(const ImportProgress& progress) override;
    void pictureDone(const importer::PictureOutcome& outcome, const std::string& problem) override;
    void importFinished(const ImportSummary& summary) override;
    void failed(const std::string& sentence, Remedy remedy) override;
    void sessionClosed() override;
    void settingsWindowClosed() override;
    void readerSearchEnded(const std::string& found, const std::string& sentence) override;
    void folderVerified(const std::string& sentence, bool allHold) override;

private:
    enum class State {
        Idle,
        Connecting,
        Listing,
        Connected,
        Importing,
        Waiting,  // for the reader lost mid-import; it goes on by itself once it is back
        Closing,
        Settings,
        Finding
    };
    // What the info bar offers; its buttons answer with these.
    enum Response { kFindReader = 1, kProperties, kTryAgain };
    struct Thumb {
        PictureEntry picture;
        GtkWidget* child = nullptr;  // the GtkFlowBoxChild
        GtkWidget* mark = nullptr;   // what became of it: "already there", "saved as ..."
        bool imported = false;       // in the folder: left out of "Select new"
        std::string accessibleName;  // its name and mark, for a screen reader
    };

    // The parts of the window, top to bottom (window_layout.cpp).
    void build(GtkApplication* app);
    void addShortcuts(GtkApplication* app);
    GtkWidget* buildInfoBar();
    GtkWidget* buildReaderRow();
    GtkWidget* buildGrid();
    GtkWidget* buildChoiceRow();
    GtkWidget* buildStatusArea();
    GtkWidget* makeThumb(Thumb& thumb);
    void setMark(Thumb& thumb, const std::string& mark);
    GtkWidget* buildMenuButton();
    // The import options (import_options.h) and the check of the folder, from the menu.
    void openImportOptions();
    void verifyFolder();
    // The mark of a listed picture by the folder's record: "already there", "imported before".
    void markByRecord(Thumb& thumb);

    void onMain(std::function<void()> work);
    void setState(State state);
    void setStatus(const std::string& line);
    void refreshSettings();
    void refreshMarks();
    void showMessage(const std::string& text, GtkMessageType type, Remedy remedy = Remedy::None);
    void onInfoResponse(int response);
    void chooseFolder();
    void setFolder(const std::string& folder);
    void connect();
    void startImport();
    void cancel();
    void askToCancel();
    void selectAll();
    void openSettings();
    void showProgressInTitle(int position, int total);
    void tellIfUnseen(const ImportSummary& summary);
    std::vector<int> selectedNumbers() const;
    void updateButtons();
    bool importing() const { return fState == State::Importing || fState == State::Waiting; }
    bool closeRequested();

    static const char* stateName(State state);

    GtkApplication* fApp = nullptr;
    DestinationStore fDestination;
    std::string fFolder;
    ImportChoices fChoices;  // remembered beside the folder
    std::unique_ptr<ImportOptionsDialog> fOptionsDialog;
    std::unique_ptr<ImportBackend> fBackend;
    bool fClosed = false;         // the widgets are gone: queued events only drain
    bool fCloseWhenDone = false;  // closed during an import: close once it has stopped
    State fState = State::Idle;
    bool fTryImport = false;  // "Try again" imports (else it connects)
    int fCount = 0;
    std::map<int, Thumb> fThumbs;  // by picture number
    std::string fStatus;
    std::string fWaitingLine;         // while the reader lost mid-import is waited for
    importer::PictureStep fOnTheWay;  // of the import's last progress
    std::string fOutcome;  // how the last import or listing ended, kept once the session closes
    std::string fMessage;
    GtkMessageType fMessageType = GTK_MESSAGE_INFO;
    Remedy fRemedy = Remedy::None;
    int fNotifications = 0;  // sent since the start, for the state file

    GtkWidget* fWindow = nullptr;
    GtkWidget* fInfoBar = nullptr;
    GtkWidget* fInfoLabel = nullptr;
    GtkWidget* fFindButton = nullptr;        // in the info bar
    GtkWidget* fPropertiesButton = nullptr;  // in the info bar
    GtkWidget* fTryAgainButton = nullptr;    // in the info bar
    GtkWidget* fReaderLabel = nullptr;
    GtkWidget* fSettingsButton = nullptr;
    GtkWidget* fConnectButton = nullptr;
    GtkWidget* fMenuButton = nullptr;
    GtkWidget* fGrid = nullptr;
    GtkWidget* fSelectAll = nullptr;
    GtkWidget* fSelectNew = nullptr;
    GtkWidget* fFolderButton = nullptr;
    GtkWidget* fImportButton = nullptr;
    GtkWidget* fCancelButton = nullptr;
    GtkWidget* fProgress = nullptr;
    GtkWidget* fStatusLabel = nullptr;
    GtkWidget* fStopButton = nullptr;  // beside the status line, while the reader is waited for
    GtkWidget* fAsking = nullptr;      // the question whether to stop, while it is shown
    GtkFileChooserNative* fChooser = nullptr;
    guint fSignalWatch = 0;  // closes the window when a signal asked for the stop
};

// Writes describeState() to `path` whenever it changes (checked every 100 ms), for tests
// that drive the window with real input and need to know where its controls are. The id of
// the timer, to be removed before the window goes.
guint watchWindowState(ImportWindow& window, const std::string& path);

}  // namespace zorv::gui
