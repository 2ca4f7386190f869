// What the importer tells its face while it works. It never prints: a command line turns these
// into lines, a window into its widgets. Each call says on which thread it comes; those on the
// worker thread (the one that called the importer) may throw, which ends the work the way a
// failure does (the session is closed, nothing half-done is left). So may those that come
// beside the line: an import's outcomes and a thumbnail run's saves come from the importer's
// own thread that puts files in place while the next transfer runs (in order, one at a time,
// before the importer returns), and the worker thread sees what they threw. The others must
// not throw and must return quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::importer {

// One picture in a run over several: its number on the reader (from 1), where it stands in
// the run (from 1, of `total`), and its name as the reader gave it.
struct PictureStep {
    int number = 0;
    size_t position = 0;
    size_t total = 0;
    std::string name;
};

// How far a transfer is.
struct TransferProgress {
    uint64_t bytes = 0;  // in the staging file so far
    double seconds = 0;  // since the transfer started
    // An estimate (time_left.h), once one picture came whole: of the whole import's time
    // left, and of how far this picture is (0 to below 1; its size is not known before).
    std::optional<double> secondsLeft;
    std::optional<double> pictureShare;
    bool ended = false;  // the last one of a transfer that came whole: `bytes` is its size
};

enum class SkipReason {
    AlreadyThere,       // the same picture is in the folder (at the path told)
    AppearedMeanwhile,  // one came while the picture was on its way
    DeletedSince,       // imported before (at the path told); its file was deleted since
};

// Where a picture goes by its date taken: in `folder`, in the folders of `into` (at the top
// without a date) and named by `nameTemplate` (the time it arrives without a date), each when
// not empty, else under `flatName`.
struct DatedPlace {
    std::string folder;
    std::string into;
    std::string nameTemplate;
    std::string flatName;
};

// What became of one picture of an import.
struct PictureOutcome {
    enum class Kind { Saved, Skipped, Failed, SavedUnderNewName, NotTried } kind = Kind::Saved;
    int number = 0;
    std::string name;  // the reader's name
    std::string path;  // the final path (for a skip: the file that holds the picture)
};

// The end of an import: counts and the outcome of every picture asked for, in order.
// A backup folder of an import (get --backup).
struct BackupSummary {
    std::string folder;
    int copies = 0;       // this run's pictures that have their copy there, checked
    std::string failure;  // why it failed and was left out; empty while it holds
};

struct ImportSummary {
    int saved = 0;
    int skipped = 0;
    int failed = 0;
    int renamed = 0;   // saved under a new name because another picture had the name
    int notTried = 0;  // not attempted because the import ended early
    std::vector<PictureOutcome> pictures;
    std::vector<BackupSummary> backups;
    // True when every picture asked for is in the folder now (saved, or there already).
    bool complete() const { return failed == 0; }
    // Counts `outcome` in, after the pictures before it.
    void add(const PictureOutcome& outcome) {
        pictures.push_back(outcome);
        switch (outcome.kind) {
            case PictureOutcome::Kind::Saved:
                ++saved;
                break;
            case PictureOutcome::Kind::Skipped:
                ++skipped;
                break;
            case PictureOutcome::Kind::Failed:
                ++failed;
                break;
            case PictureOutcome::Kind::SavedUnderNewName:
                ++renamed;
                break;
            case PictureOutcome::Kind::NotTried:
                ++notTried;
                break;
        }
    }
    bool backupsHold() const {
        for (const BackupSummary& backup : backups)
            if (!backup.failure.empty()) return false;
        return true;
    }
};

class ImportEvents {
public:
    virtual ~ImportEvents() = default;

    // Diagnostics thread: each text the plugin posts, in order.
    virtual void diagnostic(const std::string& text) {}
    // Diagnostics thread: greeting `attempt` (from 0) of `attempts` goes out to the reader on
    // `port` at the start speed of `startBps`.
    virtual void greeting(int attempt, int attempts, const std::string& port, uint32_t startBps) {}
    // Worker thread: what the user should know that is no failure ("The reader was left at
    // 115200 bps by an earlier session; it is back at 9600 bps.").
    virtual void notice(const std::string& sentence) {}
    // A timer thread: closing the session on `where` is taking long (a silent reader makes
    // the first closing exchange wait out its transmissions).
    virtual void closeIsSlow(const std::string& where) {}

    // Worker thread, for each picture of a thumbnail run: its thumbnail is asked for; then
    // saved as a PNG at `path` (beside the line), or did not decode.
    virtual void thumbnailStarted(const PictureStep& step) {}
    virtual void thumbnailSaved(const PictureStep& step, const std::string& path) {}
    virtual void thumbnailUndecodable(const PictureStep& step) {}
    // Worker thread: the contact sheet of the run is written.
    virtual void contactSheetSaved(const std::string& path) {}

    // Whether pictureProgress is wanted (it costs a thread that looks at the staging file).
    virtual bool wantsProgress() const { return false; }
    // Worker thread: the transfer of a picture begins; ends (whatever became of it).
    virtual void pictureStarted(const PictureStep& step) {}
    virtual void pictureTransferEnded(const PictureStep& step) {}
    // Progress thread, every 100 ms between those two while the staging file is there; and
    // once more on the worker thread, `ended`, before pictureTransferEnded of a transfer that
    // came whole.
    virtual void pictureProgress(const PictureStep& step, const TransferProgress& progress) {}
    // Beside the line: what became of the picture, after its pictureTransferEnded and once it
    // is durable (a skip for a file already there comes without a transfer); the next
    // picture's transfer may have started.
    virtual void pictureSaved(const PictureStep& step, const std::string& path) {}
    virtual void pictureSkipped(const PictureStep& step, const std::string& path,
                                SkipReason reason) {}
    // Beside the line: saved at `path` because `taken` holds another picture (or one that could
    // not be told apart from it).
    virtual void pictureSavedUnderNewName(const PictureStep& step, const std::string& path,
                                          const std::string& taken) {}
    // Beside the line, in a dry run: the picture would be saved at `path`.
    virtual void pictureWouldBeSaved(const PictureStep& step, const std::string& path) {}
    // Beside the line, in a dry run with date folders or names from a template: the picture
    // would be saved as `place` says; its date taken, which a dry run does not fetch, decides
    // the rest.
    virtual void pictureWouldBeSavedByDate(const PictureStep& step, const DatedPlace& place) {}
    // Worker thread, or beside the line: a sentence about the output folder's import record
    // (damaged and set aside, or it could not be updated).
    virtual void importRecordNote(const std::string& sentence) {}
    // `reason`: why the finished file could not be put in place ("No space left on device").
    virtual void pictureFailed(const PictureStep& step, const std::string& path,
                               const std::string& reason) {}
    // Worker thread: the import ended with every picture accounted for; or it ends early
    // (notTried counts the pictures after the one it ended on) and the error follows.
    virtual void importFinished(const ImportSummary& summary) {}

    // Worker thread, in an import that outlasts a lost reader (resumed_import.h): the reader was
    // lost (`why`: the loss's sentence) and the import waits for it on `device`, at most
    // `limitSeconds` (none: until a stop).
    virtual void readerWaiting(const std::string& device, const std::string& why,
                               std::optional<double> limitSeconds) {}
    // Worker thread: the reader on `device` is back with the same stick, and the import goes on
    // with the `left` pictures not yet in.
    virtual void readerBack(const std::string& device, size_t left) {}

    // Worker thread, in a thumbnail run: a file of the thumbnail's or the contact sheet's name
    // is there, and the run does not replace files.
    virtual void thumbnailSkipped(const PictureStep& step, const std::string& path) {}
    virtual void contactSheetSkipped(const std::string& path) {}
};

}  // namespace zorv::importer
