/*
 * Tells whether a picture is already in a folder: its reader name is looked up in the folder's
 * import record, and the recorded file must still exist. One record is cached, that of the folder
 * asked about last. imported() holds the lock through the whole loop, because recordOf() hands out
 * a reference into that cache and the next call may reload it.
 */
#include "imported_marks.h"

#include <sys/stat.h>

#include "record/decision.h"

namespace zorv::gui {

bool ImportedMarks::imported(const std::string& folder, const std::string& readerName,
                             const std::optional<record::Fingerprint>& thumbnail) {
    std::lock_guard<std::mutex> guard(fLock);
    for (const record::RecordEntry* entry : recordOf(folder).findReaderName(readerName)) {
        struct stat info {};
        if (lstat((folder + "/" + entry->fileName).c_str(), &info) != 0) continue;
        // With a fingerprint missing on either side, the name alone decides.
        if (entry->thumbnail && thumbnail && !record::SameAsRecorded(*entry, thumbnail)) continue;
        return true;
    }
    return false;
}

const record::ImportRecord& ImportedMarks::recordOf(const std::string& folder) {
    struct stat info {};
    const bool there = stat((folder + "/" + record::kRecordFileName).c_str(), &info) == 0;
    const off_t size = there ? info.st_size : -1;
    // A missing record file counts as size -1, so its absence is cached too; fLoaded tells that
    // from the first call, when fSize is also -1.
    const bool same = fLoaded && folder == fFolder && size == fSize &&
                      (!there || (info.st_dev == fDevice && info.st_ino == fInode &&
                                  info.st_ctim.tv_sec == fChanged.tv_sec &&
                                  info.st_ctim.tv_nsec == fChanged.tv_nsec));
    if (same) return fRecord;
    fFolder = folder;
    fLoaded = true;
    // Noted before the load: a file replaced in between differs at the next call and is read
    // again.
    fSize = size;
    fDevice = there ? info.st_dev : 0;
    fInode = there ? info.st_ino : 0;
    fChanged = there ? info.st_ctim : timespec{};
    // LoadRecord leaves the record empty unless it read a whole one of ours.
    record::loadRecord(folder, &fRecord);
    return fRecord;
}

}  // namespace zorv::gui
