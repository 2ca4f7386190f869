/*
 * Tells from a folder's import record whether a picture with a given reader name was imported and
 * whether its file still stands. mark() holds the lock while it takes the cached record, checks
 * each matching entry against the disk, and hands the entries whose files are gone to the import's
 * own deletion test. One folder is cached at a time, so switching between two reads the record at
 * each switch.
 */
#include "importer/output_folder/imported_marks.h"

#include <sys/stat.h>

#include <ctime>
#include <vector>

#include "record/decision.h"
#include "record/import_record.h"

namespace zorv::importer {

struct ImportedMarks::Loaded {
    bool read = false;
    std::string folder;
    // The record file as it was when read: a change of any of these reads it again.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed{};
    record::ImportRecord record;

    const record::ImportRecord& of(const std::string& wanted) {
        struct stat info {};
        const bool there = stat((wanted + "/" + record::kRecordFileName).c_str(), &info) == 0;
        const off_t now = there ? info.st_size : -1;
        // A folder without a record is cached too: size -1 equals the -1 of the next failed stat,
        // so the empty record serves until a file appears.
        const bool same = read && wanted == folder && now == size &&
                          (!there || (info.st_dev == device && info.st_ino == inode &&
                                      info.st_ctim.tv_sec == changed.tv_sec &&
                                      info.st_ctim.tv_nsec == changed.tv_nsec));
        if (same) return record;
        read = true;
        folder = wanted;
        // These values come from the stat made before loading, so a change during the load shows
        // up as a difference at the next call.
        size = now;
        device = there ? info.st_dev : 0;
        inode = there ? info.st_ino : 0;
        changed = there ? info.st_ctim : timespec{};
        // loadRecord leaves the record empty unless it read a whole one of ours.
        record::loadRecord(wanted, &record);
        return record;
    }
};

ImportedMarks::ImportedMarks() = default;
ImportedMarks::~ImportedMarks() = default;

ImportedMarks::Mark ImportedMarks::mark(const std::string& folder, const std::string& readerName,
                                        const std::optional<record::Fingerprint>& thumbnail) {
    std::lock_guard<std::mutex> guard(fLock);
    if (!fLoaded) fLoaded = std::make_unique<Loaded>();
    std::vector<record::RecordEntry> deleted;
    for (const record::RecordEntry* entry : fLoaded->of(folder).findReaderName(readerName)) {
        struct stat info {};
        if (lstat((folder + "/" + entry->fileName).c_str(), &info) != 0) {
            deleted.push_back(*entry);
            continue;
        }
        // With a fingerprint missing on either side, the reader's name alone decides.
        if (entry->thumbnail && thumbnail && !record::sameAsRecorded(*entry, thumbnail)) continue;
        return Mark::There;
    }
    record::PictureFacts facts;
    facts.readerName = readerName;
    facts.thumbnail = thumbnail;
    return record::deletedSinceImport(facts, deleted) != nullptr ? Mark::DeletedSince : Mark::None;
}

}  // namespace zorv::importer
