// What the import window needs of the importer: a session with the reader driven on one
// worker thread, with everything it does told back as events. The window never calls the
// plugin itself; it only queues requests here and shows the events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/record_entry.h"

namespace zorv::gui {

// The port and speed a session will use, as the window shows them.
struct PortSummary {
    std::string port;     // "serial1 (/dev/ttyS0)"
    uint32_t bps = 0;     // 9600 ... 115200
    bool oneOff = false;  // given on the command line for this run: the saved ones are not used
    std::string problem;  // a sentence when the settings file cannot be read; empty when fine
};

// One picture as listed on Connect.
struct PictureEntry {
    int number = 0;  // counted from 1, as `zorv list` shows them
    std::string
        name;  // as the reader gives it (not to be trusted: show it, never use it as a path)
    // The thumbnail as 8-bit RGB rows without padding (width * 3 bytes a row); empty when it
    // did not decode.
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // Of the thumbnail, to tell it from another picture of the same name in the import
    // record; none when it did not decode or is too flat to tell.
    std::optional<record::Fingerprint> fingerprint;
};

struct ImportProgress {
    int position = 0;  // picture `position` of `total` in this import, from 1
    int total = 0;
    int number = 0;               // its number on the stick
    uint64_t bytes = 0;           // received of this picture so far
    uint64_t size = 0;            // its size as the reader tells it; 0 when unknown
    uint64_t importBytes = 0;     // received in this import so far, all pictures
    double bytesPerSecond = 0.0;  // over this import so far
};

// The importer's own counts of an import, as the command line's summary line gives them.
struct ImportSummary {
    int saved = 0;
    int skipped = 0;                 // already there under their name: never overwritten
    int renamed = 0;                 // saved under a new name: another picture had the name
    int failed = 0;                  // could not be saved (the session goes on)
    int notTried = 0;                // not attempted because the import ended early
    bool stopped = false;            // requestStop() ended it before the last picture
    double seconds = 0;              // from the start of the import to its end
    uint64_t bytes = 0;              // of the pictures saved
    std::vector<std::string> paths;  // the files saved (under their name or a new one), in order
};

// Called on the backend's threads, never two at a time, in the order things happened. The
// window hands each one to its main loop.
class ImportEvents {
public:
    virtual ~ImportEvents() = default;
    // A line for the status bar while something slow goes on ("Greeting the reader ...").
    virtual void status(const std::string& line) = 0;
    virtual void sessionOpened(const std::string& where, int count) = 0;
    virtual void pictureListed(const PictureEntry& picture) = 0;
    virtual void listingFinished() = 0;
    virtual void progress(const ImportProgress& progress) = 0;
    virtual void pictureSaved(int number, const std::string& path) = 0;
    // A picture left alone or not saved, in the command line's words; the import goes on.
    virtual void notice(const std::string& sentence) = 0;
    virtual void importFinished(const ImportSummary& summary) = 0;
    // What went wrong, in the command line's sentence; the session is being closed.
    virtual void failed(const std::string& sentence) = 0;
    virtual void sessionClosed() = 0;
    // The plugin's "Communication Properties" window was closed: the settings may differ.
    virtual void settingsWindowClosed() = 0;
};

// Requests return at once; the work happens in order on the worker thread.
class ImportBackend {
public:
    virtual ~ImportBackend() = default;  // stops, closes the session, ends the worker

    // The saved settings (or this run's), read again from the file on each call.
    virtual PortSummary settings() = 0;
    // Shows the plugin's window for the settings; settingsWindowClosed() follows.
    virtual void openSettingsWindow() = 0;
    // Opens a session, counts the pictures and lists each with its thumbnail.
    virtual void connect() = 0;
    // Imports these pictures into `folder` (made if missing); the session stays open.
    virtual void importPictures(const std::vector<int>& numbers, const std::string& folder) = 0;
    virtual void disconnect() = 0;
    // From any thread: ends the listing or the import at the next point where the session
    // can still be closed properly, then closes it. The pictures saved so far stay; no
    // partial file is ever left under a final name.
    virtual void requestStop() = 0;
    // True when the import record of `folder` knows this picture: an entry of its name whose
    // file is still there (and, where both have one, of the same thumbnail fingerprint). The
    // window marks it and leaves it unselected. Called on the window's thread, so it must be
    // quick: the record is read again only when its file changed.
    virtual bool alreadyImported(const std::string& folder, const PictureEntry& picture) = 0;
    // Stops and closes as the destructor does, waiting at most `limit`; false when the worker
    // is still busy then (a reader that does not answer makes closing slow), and the process
    // may end without waiting for it.
    virtual bool finish(std::chrono::milliseconds limit) = 0;
};

struct BackendOptions {
    std::string pluginPath;  // empty: the plugin beside the executable
    bool verbose = false;    // every diagnostic of the plugin on stderr
    bool oneOff = false;     // the settings were given for this run (PortSummary::oneOff)
};

// The command line's closing line of an import: "Saved 2, already there 1, saved under a new
// name 0, failed 0, not tried 0; 0:07, 10.8 KiB/s on average."
std::string summarySentence(const ImportSummary& summary);
// An amount of bytes as the command line writes it: "512 B", "12.3 KiB", "4.20 MiB".
std::string bytesText(double bytes);

// The backend over the importer, the one the command line drives.
std::unique_ptr<ImportBackend> makeImporterBackend(ImportEvents& events,
                                                   const BackendOptions& options);

}  // namespace zorv::gui
