// The output folder's side of an import: what the folder and its import record know of a
// picture (record/decision.h), and, once a picture is in, putting it in place durably,
// recording it and telling what became of it. The line side (picture_import.cpp) decides on
// its thread while the placing runs beside the line (beside_the_line.h): the record is
// changed only there, and read elsewhere under its lock.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "importer/signals.h"
#include "importer/events.h"
#include "importer/output_folder/backup.h"
#include "importer/options.h"
#include "record/decision.h"
#include "record/import_record.h"

namespace zorv::record {
struct FileDigest;
}

namespace zorv::importer {

// The staged file goes whatever becomes of the picture (after a move it is no longer there).
struct StagedFile {
    explicit StagedFile(std::string path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    std::string path;
    RemovedBySignalHandler guard;
};

// A fingerprint of the picture, and whether it is of the file's own EXIF thumbnail rather
// than of the reader's (none when neither could tell it).
struct PicturePrint {
    std::optional<record::Fingerprint> print;
    bool fromFile = false;
};

// A picture in the staging folder, to be put in place.
struct DownloadedPicture {
    PictureStep step;
    std::shared_ptr<StagedFile> staged;
    std::string flat;  // its file name in the folder, before any date folder
    record::Outcome outcome;
    PicturePrint print;
};

class PicturePlacing {
public:
    PicturePlacing(const std::string& folder, const ImportOptions& options, ImportEvents& events);

    // Reads the record (a dry run changes nothing) and sets apart the entries whose files are
    // gone from the folder: those pictures are not fetched again unless asked (--again).
    void openRecord();

    // Any thread.
    record::Decision decide(const PictureStep& step, const std::string& wanted, bool exists,
                            const PicturePrint& print) const;
    bool knowsReaderName(const std::string& readerName) const;

    // Beside the line, in the pictures' order.
    void place(const DownloadedPicture& picture);
    // A skip for a picture found in the folder; the record learns what it did not know.
    void alreadyThere(const PictureStep& step, const std::string& file, const PicturePrint& print,
                      const record::FileDigest* digest = nullptr);
    // A skip for a picture imported before whose file was deleted since.
    void deletedSince(const PictureStep& step, const std::string& file);
    void tellDry(const PictureStep& step, const std::string& flat, record::Outcome outcome);
    void failed(const PictureStep& step, const std::string& path, const std::string& reason);

    // Once nothing runs beside the line any more.
    const ImportSummary& summary() const { return fSummary; }
    void count(PictureOutcome::Kind kind, const PictureStep& step, const std::string& path);

private:
    std::string full(const std::string& name) const { return fFolder + "/" + name; }
    void moveIn(const DownloadedPicture& picture, const std::string& target,
                record::Outcome outcome, const record::FileDigest& digest);
    // The name --name gives the picture (empty, with `problem`, when none could be made).
    std::string templateName(const PictureStep& step, const std::string& flat,
                             const std::optional<std::tm>& taken, std::string* problem);
    std::string freeName(const std::string& staged, const std::string& target, int* error);
    bool sameBytes(const PictureStep& step, const std::string& target,
                   const record::FileDigest& digest, const PicturePrint& print,
                   SkipReason reason = SkipReason::AlreadyThere);
    // The second copies (get --backup) of a picture in the folder.
    void backUp(const PictureStep& step, const std::string& file, const record::FileDigest& digest,
                const PicturePrint& print);
    void remember(const PictureStep& step, const std::string& file,
                  const record::FileDigest& digest, const PicturePrint& print);

    const std::string fFolder;
    const ImportOptions& fOptions;
    ImportEvents& fEvents;
    mutable std::mutex fRecordLock;  // held to change fRecord, and to read it off the placing
    record::ImportRecord fRecord;
    std::vector<record::RecordEntry> fDeleted;  // set once by openRecord, then only read
    BackupCopies fBackups;
    ImportSummary fSummary;
};

}  // namespace zorv::importer
