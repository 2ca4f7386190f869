/*
 * Keeps the list of imported pictures in memory and moves it between that list and one file in the
 * output folder. The entries sit in a vector in record order, with a map from file name to
 * position beside it; both must change together. Text is built and parsed elsewhere; here the
 * parse result becomes a load status, and openRecord turns that status into whether an import may
 * go on. Saving replaces the whole file, so updateRecord takes the folder lock first, reads the
 * record again, applies the caller's change and only then saves.
 */
#include "record/import_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "durable/errno_text.h"
#include "durable/folders.h"
#include "durable/move.h"
#include "durable/new_file.h"
#include "record/bounded_read.h"
#include "record/record_text.h"

namespace zorv::record {

const RecordEntry* ImportRecord::findFile(const std::string& fileName) const {
    const auto found = fByFile.find(fileName);
    return found == fByFile.end() ? nullptr : &fEntries[found->second];
}

std::vector<const RecordEntry*> ImportRecord::findReaderName(const std::string& readerName) const {
    std::vector<const RecordEntry*> found;
    // Several entries may share a reader's name, and only file names are indexed, so this walks
    // the whole list.
    for (const RecordEntry& entry : fEntries)
        if (entry.readerName == readerName) found.push_back(&entry);
    return found;
}

const RecordEntry* ImportRecord::findSha256(const Sha256& sha256) const {
    for (const RecordEntry& entry : fEntries)
        if (entry.sha256 == sha256) return &entry;
    return nullptr;
}

// Checks the limits that parseRecord() applies too, so an entry that gets in here can be read back
// after a save.
bool ImportRecord::put(RecordEntry entry) {
    if (!validRecordFileName(entry.fileName) || entry.readerName.size() > kMaxReaderNameBytes)
        return false;
    const auto found = fByFile.find(entry.fileName);
    if (found != fByFile.end()) {
        // The replacement takes the old position, so record order and the index both stay right.
        fEntries[found->second] = std::move(entry);
        return true;
    }
    // The size before the push is the position the entry is about to get: with 3 entries the new
    // one is at 3. The name has to be copied into the map before the entry is moved from.
    fByFile.emplace(entry.fileName, fEntries.size());
    fEntries.push_back(std::move(entry));
    return true;
}

bool ImportRecord::forget(const std::string& fileName) {
    const auto found = fByFile.find(fileName);
    if (found == fByFile.end()) return false;
    // Erasing moves each later entry down by one, so the positions in the index are stale until
    // reindex(): with position 1 of 4 gone, the entry indexed at 2 is now at 1.
    fEntries.erase(fEntries.begin() + static_cast<std::ptrdiff_t>(found->second));
    reindex();
    return true;
}

// Splits the entries into kept and forgotten in one pass, then rebuilds the index once. Names are
// looked up relative to the opened folder, so the whole pass looks into the same directory.
size_t ImportRecord::forgetMissing(const std::string& folder, std::vector<RecordEntry>* forgotten) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;  // nothing can be told about the files
    std::vector<RecordEntry> kept;
    for (RecordEntry& entry : fEntries) {
        struct stat info {};
        // Only these two errors prove that the file is gone: ENOENT for a missing name, ENOTDIR
        // when a parent in the name is no longer a folder. Another error, such as a refused
        // permission, says nothing about the file, so its entry stays.
        if (fstatat(dir, entry.fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
            (errno == ENOENT || errno == ENOTDIR)) {
            if (forgotten != nullptr) forgotten->push_back(std::move(entry));
            continue;
        }
        kept.push_back(std::move(entry));
    }
    close(dir);
    // Moving entries out leaves the vector's size as it was, so the difference is the number
    // forgotten. It must be taken before the vector is replaced.
    const size_t count = fEntries.size() - kept.size();
    fEntries = std::move(kept);
    reindex();
    return count;
}

std::string ImportRecord::text() const {
    return formatRecord(fEntries, fNextSequence);
}

// Nothing is touched until the text has parsed, so a refused text leaves the current entries and
// sequence number in place.
bool ImportRecord::fromText(const std::string& text) {
    ParsedRecord parsed = parseRecord(text);
    if (parsed.status != ParsedRecord::Status::Ok) return false;
    fEntries = std::move(parsed.entries);
    fNextSequence = parsed.nextSequence;
    reindex();
    return true;
}

// Must follow every change that shifts or replaces entries as a whole; put() keeps the index right
// by itself.
void ImportRecord::reindex() {
    fByFile.clear();
    for (size_t i = 0; i < fEntries.size(); ++i) fByFile.emplace(fEntries[i].fileName, i);
}

namespace {

std::string recordPath(const std::string& folder) {
    return folder + "/" + kRecordFileName;
}

LoadResult result(LoadStatus status, std::string message = {}) {
    return LoadResult{status, std::move(message)};
}

}  // namespace

// The record is emptied before anything can fail, so a caller never goes on with entries from an
// earlier load.
LoadResult loadRecord(const std::string& folder, ImportRecord* record) {
    *record = ImportRecord();
    const std::string path = recordPath(folder);
    // The size limit goes into the read itself, so an oversized file is reported as such without
    // being parsed.
    BoundedRead read = readBounded(path, kMaxRecordBytes);
    switch (read.status) {
        case BoundedRead::Status::Missing:
            return result(LoadStatus::Missing);
        case BoundedRead::Status::TooLarge:
            return result(LoadStatus::TooLarge,
                          "The import record " + path + " is larger than " +
                              std::to_string(kMaxRecordBytes >> 20) +
                              " MiB, more than a record of ours can be, so it was not read.");
        case BoundedRead::Status::NotRegular:
            return result(LoadStatus::Unreadable, "The import record " + path +
                                                      " is not a regular file (a symbolic link, "
                                                      "a folder or a device?).");
        case BoundedRead::Status::Failed:
            return result(LoadStatus::Unreadable,
                          "The import record " + path +
                              " cannot be read: " + durable::errnoText(read.error) + ".");
        case BoundedRead::Status::Ok:
            break;
    }
    ParsedRecord parsed = parseRecord(read.bytes);
    if (parsed.status == ParsedRecord::Status::UnknownVersion)
        return result(LoadStatus::UnknownVersion,
                      "The import record " + path + " is of version " +
                          std::to_string(parsed.version) + ", written by another zorv; this one " +
                          "reads versions " + std::to_string(kRecordVersion) + " to " +
                          std::to_string(kRecordVersionWithSequence) + ".");
    if (parsed.status == ParsedRecord::Status::Damaged)
        return result(LoadStatus::Damaged, "The import record " + path + " is damaged: line " +
                                               std::to_string(parsed.line) + ": " + parsed.problem +
                                               ".");
    // put() builds the index as it goes. The parser has already refused bad names and second
    // entries for a file, so no entry is dropped or replaced here.
    for (RecordEntry& entry : parsed.entries) record->put(std::move(entry));
    record->setNextSequenceNumber(parsed.nextSequence);
    return result(LoadStatus::Loaded);
}

// Loaded and Missing both leave a record that can be used as it is. For a damaged or oversized
// one, usable turns true only after the old file has been renamed, since a later save would
// replace it.
OpenResult openRecord(const std::string& folder, ImportRecord* record) {
    const LoadResult loaded = loadRecord(folder, record);
    OpenResult result;
    switch (loaded.status) {
        case LoadStatus::Loaded:
        case LoadStatus::Missing:
            result.usable = true;
            return result;
        case LoadStatus::UnknownVersion:
        case LoadStatus::Unreadable:
            result.message = loaded.message +
                             " Move it away to start a new record; nothing was "
                             "imported.";
            return result;
        case LoadStatus::Damaged:
        case LoadStatus::TooLarge:
            break;
    }
    const std::string path = recordPath(folder);
    // Tries ".damaged", then ".damaged-2" up to ".damaged-100", and takes the first free name. The
    // rename itself reports a taken name, so there is no gap between a check and the move.
    for (int number = 1; number <= 100; ++number) {
        std::string aside = path + ".damaged";
        if (number > 1) aside += "-" + std::to_string(number);
        const int error = durable::renameNoReplace(path, aside);
        if (error == EEXIST) continue;
        // An error other than a taken name would not be cured by another number, so the search
        // ends and the folder stays unusable for this import.
        if (error != 0) {
            result.message = loaded.message + " It could not be set aside (" +
                             durable::errnoText(error) + "), so nothing was imported.";
            return result;
        }
        durable::syncFolder(folder);  // the old record is still there whether or not this lands
        // The record is still the empty one loadRecord left, which is what the import starts from.
        result.usable = true;
        result.asidePath = aside;
        result.message = loaded.message + " It was kept as " + aside +
                         " and a new record started; pictures it cannot tell apart are kept "
                         "under new names.";
        return result;
    }
    result.message = loaded.message +
                     " Too many damaged records are kept beside it already; "
                     "nothing was imported.";
    return result;
}

namespace {

// The record's lock, held while this lives: a flock of the folder itself, so that no lock file
// is left among the user's pictures.
class RecordLock {
public:
    // A constructor cannot return failure, so the outcome is left in held() and problem(), to be
    // asked before the folder's record is touched.
    explicit RecordLock(const std::string& folder) {
        // Close-on-exec matters for the lock too: a program started meanwhile would otherwise
        // inherit the descriptor and could keep the flock alive after this object is gone.
        fFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fFd < 0) {
            fProblem = "cannot open the folder to lock it: " + durable::errnoText(errno);
            return;
        }
        // Polled rather than blocking, so that a lock that is never let go (a stopped process)
        // costs a bounded wait and a sentence, not a hang.
        const auto until = std::chrono::steady_clock::now() + kRecordLockWait;
        while (flock(fFd, LOCK_EX | LOCK_NB) != 0) {
            // Copied at once, because later calls may overwrite errno.
            const int error = errno;
            if (error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
                break;  // no flock on this file system: as a plain save
            // A lock held elsewhere and a call interrupted by a signal are both worth another try;
            // other errors end the wait.
            if (error != EWOULDBLOCK && error != EINTR) {
                fProblem = "cannot lock the folder: " + durable::errnoText(error);
                return;
            }
            if (std::chrono::steady_clock::now() >= until) {
                fProblem = "another import has held its lock for over " +
                           std::to_string(kRecordLockWait.count()) + " s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Reached with the lock taken, and also where flock is not supported, so held() means that
        // the update may go ahead.
        fHeld = true;
    }
    ~RecordLock() {
        if (fFd >= 0) close(fFd);  // lets the lock go
    }
    // A copy would close the same descriptor twice and let the lock go early.
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    bool held() const { return fHeld; }
    const std::string& problem() const { return fProblem; }

private:
    int fFd = -1;
    bool fHeld = false;
    std::string fProblem;
};

}  // namespace

bool updateRecord(const std::string& folder, const std::function<bool(ImportRecord&)>& change,
                  std::string* error) {
    // Taken before the record is read: otherwise two imports could read the same entries, and the
    // later save would drop what the earlier one added. `change` must not call updateRecord for
    // the same folder, as the second flock would wait for this one until the time runs out.
    RecordLock lock(folder);
    if (!lock.held()) {
        *error = "Cannot save the import record in " + folder + ": " + lock.problem() + ".";
        return false;
    }
    ImportRecord current;
    const LoadResult loaded = loadRecord(folder, &current);
    if (loaded.status != LoadStatus::Loaded && loaded.status != LoadStatus::Missing) {
        // Changed under us into something we do not write over: told, left as it is.
        *error = loaded.message + " This import's pictures were not added to it.";
        return false;
    }
    // When `change` returns false the save is skipped and the update still counts as done. The
    // lock is let go only after the save has returned.
    return !change(current) || saveRecord(folder, current, error);
}

// Takes no lock itself; updateRecord calls it with the lock held.
bool saveRecord(const std::string& folder, const ImportRecord& record, std::string* error) {
    std::string problem;
    if (durable::writeFile(recordPath(folder), record.text(), 0644, durable::Existing::Replace,
                           &problem) == 0)
        return true;
    *error = "Cannot save the import record in " + folder + ": " + problem + ".";
    return false;
}

}  // namespace zorv::record
