// The import window: the reader's settings, the thumbnails as they arrive, the choice of
// pictures and folder, and the import with its progress. Widgets are touched on the main loop
// only; the backend's events are handed over to it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "destination.h"
#include "import_backend.h"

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
    void progress(const ImportProgress& progress) override;
    void pictureSaved(int number, const std::string& path) override;
    void notice(const std::string& sentence) override;
    void importFinished(const ImportSummary& summary) override;
    void failed(const std::string& sentence) override;
    void sessionClosed() override;
    void settingsWindowClosed() override;

private:
    enum class State { Idle, Connecting, Listing, Connected, Importing, Closing, Settings };
    struct Thumb {
        PictureEntry picture;
        GtkWidget* child = nullptr;  // the GtkFlowBoxChild
        GtkWidget* mark = nullptr;   // "already imported"
        bool imported = false;
    };

    void build(GtkApplication* app);
    GtkWidget* makeThumb(Thumb& thumb);
    void onMain(std::function<void()> work);
    void setState(State state);
    void refreshSettings();
    void refreshMarks();
    void showMessage(const std::string& text, GtkMessageType type);
    void chooseFolder();
    void setFolder(const std::string& folder);
    void startImport();
    std::vector<int> selectedNumbers() const;
    void updateButtons();
    bool closeRequested();

    static const char* stateName(State state);

    DestinationStore fDestination;
    std::string fFolder;
    std::unique_ptr<ImportBackend> fBackend;
    bool fClosed = false;         // the widgets are gone: queued events only drain
    bool fCloseWhenDone = false;  // closed during an import: close once it has stopped
    State fState = State::Idle;
    int fCount = 0;
    std::map<int, Thumb> fThumbs;  // by picture number
    std::string fStatus;
    std::string fOutcome;  // how the last import or listing ended, kept once the session closes
    std::string fMessage;
    GtkMessageType fMessageType = GTK_MESSAGE_INFO;

    GtkWidget* fWindow = nullptr;
    GtkWidget* fInfoBar = nullptr;
    GtkWidget* fInfoLabel = nullptr;
    GtkWidget* fReaderLabel = nullptr;
    GtkWidget* fSettingsButton = nullptr;
    GtkWidget* fConnectButton = nullptr;
    GtkWidget* fGrid = nullptr;
    GtkWidget* fSelectAll = nullptr;
    GtkWidget* fSelectNew = nullptr;
    GtkWidget* fFolderButton = nullptr;
    GtkWidget* fImportButton = nullptr;
    GtkWidget* fCancelButton = nullptr;
    GtkWidget* fProgress = nullptr;
    GtkWidget* fStatusLabel = nullptr;
    GtkFileChooserNative* fChooser = nullptr;
};

// Writes describeState() to `path` whenever it changes (checked every 100 ms), for tests
// that drive the window with real input and need to know where its controls are. The id of
// the timer, to be removed before the window goes.
guint watchWindowState(ImportWindow& window, const std::string& path);

}  // namespace zorv::gui
