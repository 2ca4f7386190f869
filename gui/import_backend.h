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

#include "importer/events.h"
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
    importer::PictureStep step;   // the picture on its way, where it stands in the import
    uint64_t bytes = 0;           // received of this picture so far
    uint64_t importBytes = 0;     // received in this import so far, all pictures
    double bytesPerSecond = 0.0;  // over this import so far
    // By the importer's estimate (importer/time_left.h): how far this picture is, below 1
    // until its end mark; the import's time left, once one picture came.
    double share = 0.0;
    std::optional<double> secondsLeft;
};

// The end of an import: the importer's counts and outcomes, with what the window adds.
struct ImportSummary {
    importer::ImportSummary counts;
    bool stopped = false;  // requestStop() ended it before the last picture
    double seconds = 0;    // from the start of the import to its end, waits for the reader left out
    uint64_t bytes = 0;    // of the pictures saved
};

// What `zorv get` offers beside the folder, as the window's options choose them.
struct ImportChoices {
    std::string into;          // date folders, "%Y/%m/%d"; empty: none
    std::string nameTemplate;  // names from a template; empty: the reader's names
    std::vector<std::string> backups;
    bool again = false;  // fetch pictures imported before whose files were deleted since
    bool operator==(const ImportChoices& other) const {
        return into == other.into && nameTemplate == other.nameTemplate &&
               backups == other.backups && again == other.again;
    }
};

// What the import record of a folder says of a listed picture.
enum class ImportedMark {
    None,
    There,         // imported, its file still there
    DeletedSince,  // imported before, its file deleted since: an import skips it unless
                   // asked to fetch it again
};

// What a failure offers the user, besides the sentence.
enum class Remedy {
    None,        // nothing in the window mends it (a folder that cannot be used)
    FindReader,  // no reader where the settings point: look on every port, or change them
    TryAgain,    // the reader went quiet on the way: try the same again
};

// Called on the backend's threads, never two at a time, in the order things happened. The
// window hands each one to its main loop.
class ImportEvents {
public:
    virtual ~ImportEvents() = default;
    // A line for the status area while something slow goes on ("Greeting the reader ...") or
    // something the user should know that is no failure.
    virtual void status(const std::string& line) = 0;
    // A new listing begins: the grid is emptied.
    virtual void sessionOpened(const std::string& where, int count) = 0;
    virtual void pictureListed(const PictureEntry& picture) = 0;
    virtual void listingFinished() = 0;
    // The session closed since the listing is open again on the same stick.
    virtual void sessionReopened(const std::string& where) = 0;
    // The stick is not the one listed (the sentence says how); a new listing follows.
    virtual void stickChanged(const std::string& sentence) = 0;
    // The reader was lost mid-import (`sentence` says how): what was saved stays, and the
    // import waits for the reader on `device` to come back, until a stop. Then readerBack()
    // and the import goes on by itself, its progress and outcomes going on as one import; or
    // stickChanged() and a new listing; or, after a stop, importFinished() and
    // sessionClosed().
    virtual void waitingForReader(const std::string& sentence, const std::string& device) {}
    // The reader on `device` is back with the stick listed, in a new session: the import goes
    // on with the `left` pictures not yet saved (the one cut mid-way from its beginning).
    virtual void readerBack(const std::string& device, size_t left) {}
    virtual void progress(const ImportProgress& progress) = 0;
    // What became of one picture of an import (saved, there already, under a new name, not
    // saved); `problem`: why it was not saved, in the command line's sentence, else empty.
    virtual void pictureDone(const importer::PictureOutcome& outcome,
                             const std::string& problem) = 0;
    virtual void importFinished(const ImportSummary& summary) = 0;
    // What went wrong, in the command line's sentence, and what may mend it; the session is
    // being closed.
    virtual void failed(const std::string& sentence, Remedy remedy) = 0;
    virtual void sessionClosed() = 0;
    // The plugin's "Communication Properties" window was closed: the settings may differ.
    virtual void settingsWindowClosed() = 0;
    // The search over every port has ended: `found` is the port saved, empty when none
    // answered (the sentence then says so).
    virtual void readerSearchEnded(const std::string& found, const std::string& sentence) = 0;
    // The check of a folder's files against its import record has ended: its summary, and
    // whether every file holds.
    virtual void folderVerified(const std::string& sentence, bool allHold) {}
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
    // Imports these pictures into `folder` (made if missing); the session stays open. With
    // the session closed since the listing (a stop), it is opened again first, and the stick
    // checked to be the one listed (the same count and names): if not, stickChanged() and a
    // new listing, and nothing is imported. The thumbnails of the listing are not asked for
    // again.
    // `choices` as `zorv get` takes them; wrong ones fail the import before anything is fetched.
    // A reader lost on the way is waited for (waitingForReader()) until a stop.
    virtual void importPictures(const std::vector<int>& numbers, const std::string& folder,
                                const ImportChoices& choices = {}) = 0;
    // Checks the files of `folder` against its import record, as `zorv verify` does (the
    // reader is not asked); folderVerified() follows.
    virtual void verifyFolder(const std::string& folder) = 0;
    // Looks for the reader on every port, as `zorv find --save` does, and saves the port it
    // answers on; readerSearchEnded() follows.
    virtual void findReader() = 0;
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
    // As alreadyImported, and tells a picture imported before whose file was deleted since,
    // as an import decides it.
    virtual ImportedMark importedMark(const std::string& folder, const PictureEntry& picture) = 0;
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
// name 0, failed 0, not tried 0; 0:07, 10.8 KiB/s on average."; one a stop ended begins
// "Stopped: saved 2, ...".
std::string summarySentence(const ImportSummary& summary);
// An amount of bytes as the command line writes it: "512 B", "12.3 KiB", "4.20 MiB".
std::string bytesText(double bytes);

// The backend over the importer, the one the command line drives.
std::unique_ptr<ImportBackend> makeImporterBackend(ImportEvents& events,
                                                   const BackendOptions& options);

}  // namespace zorv::gui
