// The importer: what every face of zorv calls to reach the reader. One ImportSession opens a
// session with the reader and runs the steps of an import on the calling thread (a window
// calls it from a worker thread); every step reports through ImportEvents and fails with a
// CommandError carrying one sentence. Stop::request() (session/stop.h) ends the plugin's call on
// the way within about one block; the session is then closed the normal way and the work ends with
// StopRequested.
//
// An import writes into one output folder: each picture is received in a staging folder inside
// it and moved to its final name once complete, so a file at a final name is always whole.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "importer/events.h"
#include "importer/options.h"
#include "importer/output_folder/files.h"
#include "importer/session/settings.h"
#include "importer/session/stop.h"
#include "record/record_entry.h"

namespace zorv::importer {

class PluginHost;

// A thumbnail as a face shows it: 8-bit RGB rows without padding (width * 3 bytes a row),
// and its fingerprint, to tell it from another picture of the same name in an import record.
struct ThumbnailImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;                        // empty when the bytes did not decode
    std::optional<record::Fingerprint> fingerprint;  // none then, or when too flat to tell
};

// The files a thumbnail run writes in `folder`: the thumbnail of each of `numbers`
// (thumbnailFileNames of the whole listing `names`) and the contact sheet
// (contactSheetFileName).
struct ThumbnailPlan {
    std::vector<std::string> thumbnails;  // one per entry of `numbers`
    std::string sheet;
};
ThumbnailPlan planThumbnails(const std::string& folder, const std::vector<int>& numbers,
                             const std::vector<std::string>& names);

class ImportSession {
public:
    // Loads the plugin and opens the session (greetings come as events). Throws CommandError
    // when the reader cannot be reached, StopRequested when a stop came meanwhile. One-off
    // settings are in force for its lifetime: make it while no other thread reads the
    // environment.
    ImportSession(const SessionOptions& options, ImportEvents& events);
    // Closes the session (closeIsSlow when that takes long), unloads the plugin.
    ~ImportSession();
    // Closes the session now, so that what a face says next comes after the close's own notes;
    // true when the reader is back at the start speed. Nothing more can be asked then; a stop
    // that came meanwhile is still told by the destructor.
    bool close();
    // Ends the session of a reader that was lost without the close's exchanges (a reader gone
    // quiet would make each wait out its tries); nothing more can be asked then. Whether the
    // reader is at its start speed, as far as is known.
    bool abandon();
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    const PortSettings& settings() const;
    // "serial1 (/dev/ttyS0) at 115200 bps"
    std::string where() const;

    int countPictures();
    // The reader's name of picture `number`, and of all pictures 1..count in order.
    std::string pictureName(int number);
    std::vector<std::string> pictureNames(int count);

    // The thumbnail of picture `number` as it came, nothing saved (a window shows it at once).
    ThumbnailImage thumbnail(int number);
    // The same for each of `numbers` in order: each is fetched on this thread and handed to
    // `each` on another (one call at a time, in order), turned into rows and fingerprinted
    // there while the next one crosses the line. Every call has been made when this returns,
    // also when it throws.
    void thumbnails(const std::vector<int>& numbers,
                    const std::function<void(int number, ThumbnailImage image)>& each);

    // The thumbnail of each picture of `numbers` and their contact sheet, as planThumbnails
    // names them; `names` is the whole listing. A file that is there already is left alone
    // unless `options.force` (thumbnailSkipped, contactSheetSkipped); a thumbnail is asked for
    // only when one of its files is to be written. The number of thumbnails that did not
    // decode (they are left out, and shown as missing on the sheet).
    int saveThumbnails(const std::string& folder, const std::vector<int>& numbers,
                       const std::vector<std::string>& names, const ThumbnailOptions& options = {});

    // Imports the pictures of `numbers` into `folder`, each under the safe form of its name in
    // the whole listing `names` (output_folder/file_names.h), so a picture maps to the same file
    // every time. A picture whose file cannot be put in place is counted as failed and the import
    // goes on; a reader that stops answering ends it with CommandError, after importFinished with
    // the picture on the way failed and the rest not tried.
    ImportSummary importPictures(const std::string& folder, const std::vector<int>& numbers,
                                 const std::vector<std::string>& names,
                                 const ImportOptions& options);
    // What became of each picture of the last importPictures, also of one that ended early.
    const ImportSummary& lastImport() const { return fLastImport; }
    // The import runs on from an earlier session's (resumed_import.h): what a stop says counts
    // the `earlier` pictures too, of `total` asked for in all.
    void continues(const ImportSummary& earlier, size_t total);

    // What a stop would say of the work so far once the session is closed (close()): what was
    // saved, and where the reader is. The caller tells it: the destructor then does not, also
    // when a stop came while the session closed.
    std::string stopSentence();

private:
    // On a stop: closes the session the normal way and throws StopRequested saying what was
    // saved and where the reader is.
    [[noreturn]] void stopped();
    std::string stopSentence(bool readerAtStartSpeed) const;
    void countRun(const ImportSummary& run);

    ImportEvents& fEvents;
    StopScope fStopScope;
    size_t fAsked = 0;  // of the run under way (of thumbnails or of pictures)
    size_t fSaved = 0;
    size_t fAlreadyThere = 0;  // skipped as there already: told apart from "not saved"
    // Of the earlier sessions of an import that went on in this one (continues).
    size_t fEarlierSaved = 0;
    size_t fEarlierThere = 0;
    size_t fTotal = 0;
    ImportSummary fLastImport;
    bool fThumbnails = false;
    bool fStopTold = false;
    std::optional<bool> fClosedAtStart;
    std::unique_ptr<RunSettings> fRunSettings;
    std::unique_ptr<PluginHost> fHost;
};

}  // namespace zorv::importer
