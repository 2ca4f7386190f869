// What to do with one picture of the reader, given what the output folder and its record
// know. Pure: the importer gathers the facts, this decides, the importer acts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/import_record.h"

namespace zorv::record {

enum class Outcome {
    New,           // save under the wanted name
    AlreadyThere,  // the same picture is in the folder: skip it
    NewName,       // another picture has the wanted name: save under a free name
    KeepBoth,      // a file has the wanted name and nothing tells whether it is this picture:
                   // download it, and unless its SHA-256 is the wanted file's or in the
                   // record (FindSha256), save it under a free name
    Replace,       // --force: save under the wanted name, over the file there
    DeletedSince,  // imported before, and its file deleted since (deletedSinceImport): skip it
                   // unless asked to fetch it again
};

struct PictureFacts {
    std::string readerName;  // as the reader sent it
    std::string wantedName;  // the file name it would get, relative to the output folder
    bool wantedExists = false;
    std::optional<Fingerprint> thumbnail;  // of the reader's thumbnail, when it gave one
    bool thumbnailFromFile = false;        // `thumbnail` is of the picture's own EXIF thumbnail
    bool force = false;
};

struct Decision {
    Outcome outcome = Outcome::KeepBoth;
    std::string existingFile;  // with AlreadyThere: the file that holds the picture; with
                               // DeletedSince: the file it was imported as
};

// Whether `thumbnail` is the picture the record's `entry` holds, by their fingerprints: the
// tight bound where both came from the reader, the EXIF bound where either is of a file's own
// thumbnail. False when either has none.
bool sameAsRecorded(const RecordEntry& entry, const std::optional<Fingerprint>& thumbnail,
                    bool thumbnailFromFile = false);

// Decides for one picture. The record's entries for the wanted file and for the reader's name
// are compared by fingerprint first (the record should have had forgetMissing() run on it, so
// that its entries are files that are there). `exifOfWanted` is called only when the wanted
// file exists, the record does not know it, and there is a thumbnail to compare with: it gives
// the fingerprint of the file's EXIF thumbnail (ExifThumbnailFingerprint), if any.
Decision decide(const PictureFacts& facts, const ImportRecord& record,
                const std::function<std::optional<Fingerprint>()>& exifOfWanted);

// The entry of `deleted` (entries of the record whose files were removed from the folder since
// their import) that is this picture: the same reader's name and a thumbnail that matches, as
// decide compares them. Null when none is, or there is no thumbnail to tell.
const RecordEntry* deletedSinceImport(const PictureFacts& facts,
                                      const std::vector<RecordEntry>& deleted);

// `wantedName` numbered: "2026/DSC00001.JPG", 2 -> "2026/DSC00001-2.JPG" ("-N" before the
// extension of the last part, the part cut on a character boundary to stay within 255 bytes).
std::string numberedName(const std::string& wantedName, int number);

// Up to `count` names for a picture whose wanted name is taken: NumberedName 2, 3, ... that
// neither exist in `folder` nor are in `record`. Only candidates: another process may take one
// first, so the importer places the file without replacing (durable::moveIntoPlace) and goes
// on to the next candidate on EEXIST.
std::vector<std::string> freeNameCandidates(const std::string& folder,
                                            const std::string& wantedName,
                                            const ImportRecord& record, size_t count = 8);

}  // namespace zorv::record
