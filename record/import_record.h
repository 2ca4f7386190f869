// The import record: what was imported into an output folder, kept in a hidden file there,
// so that a name that comes again can be told apart from the picture saved under it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "record/record_entry.h"

namespace zorv::record {

constexpr const char* kRecordFileName = ".zorv-imported";
// How long updateRecord waits for another import's save before it gives up on its own.
constexpr std::chrono::seconds kRecordLockWait{10};
// About 200 000 pictures; a larger file is no record of ours and is not read.
constexpr size_t kMaxRecordBytes = 64u << 20;

class ImportRecord {
public:
    const std::vector<RecordEntry>& entries() const { return fEntries; }
    bool empty() const { return fEntries.empty(); }

    // The entry of a saved file, or null. Pointers last until the record is next changed.
    const RecordEntry* findFile(const std::string& fileName) const;
    // Every entry of pictures the reader called `readerName`, in record order.
    std::vector<const RecordEntry*> findReaderName(const std::string& readerName) const;
    // The first entry of a file with these bytes, or null.
    const RecordEntry* findSha256(const Sha256& sha256) const;

    // Adds `entry`, or replaces the entry of the same file. False (and no change) when the
    // entry cannot be written back: a file name that validRecordFileName() refuses, or a
    // reader's name over kMaxReaderNameBytes.
    bool put(RecordEntry entry);
    bool forget(const std::string& fileName);

    // The sequence that file names from a template count (%n): the number the next picture
    // takes, from 1; it goes on from import to import.
    uint64_t takeSequenceNumber() { return fNextSequence ? (*fNextSequence)++ : (fNextSequence = 2, 1); }
    std::optional<uint64_t> nextSequenceNumber() const { return fNextSequence; }
    void setNextSequenceNumber(std::optional<uint64_t> next) { fNextSequence = next; }
    // Forgets the entries whose file is gone from `folder` (a symbolic link counts as there;
    // a file that cannot be looked at is kept), adding them to `forgotten` when given. The
    // number forgotten.
    size_t forgetMissing(const std::string& folder, std::vector<RecordEntry>* forgotten = nullptr);

    // The record's file content.
    std::string text() const;
    // An empty record, or the entries of `text`; false when parseRecord() does not accept it.
    bool fromText(const std::string& text);

private:
    void reindex();

    std::vector<RecordEntry> fEntries;
    std::unordered_map<std::string, size_t> fByFile;
    std::optional<uint64_t> fNextSequence;
};

enum class LoadStatus {
    Loaded,          // the record's entries
    Missing,         // no record yet: empty
    Damaged,         // not a whole record of ours
    TooLarge,        // over kMaxRecordBytes, not read
    UnknownVersion,  // a record of another zorv
    Unreadable,      // a symbolic link, not a regular file, or a read error
};

struct LoadResult {
    LoadStatus status = LoadStatus::Unreadable;
    std::string message;  // a sentence for the user; empty with Loaded and Missing
};

// Reads the record of `folder` into `record` (empty unless Loaded). Changes nothing on disk.
LoadResult loadRecord(const std::string& folder, ImportRecord* record);

struct OpenResult {
    bool usable = false;    // false: do not import into this folder with this record
    std::string message;    // a sentence to show; empty when there is nothing to say
    std::string asidePath;  // where a damaged record was kept
};

// What an import does with the record of `folder`. A damaged or oversized record is kept
// aside (renamed to ".zorv-imported.damaged", "-2", ..., never over a file) and an empty one
// used: without the record an import still loses nothing, it only keeps both pictures where
// it cannot tell them apart, and the old file stays for a look. A record of another version
// or one that cannot be read is refused: setting aside what a newer zorv wrote would throw
// its knowledge away behind the user's back, and an unreadable one needs the user anyway.
OpenResult openRecord(const std::string& folder, ImportRecord* record);

// Writes the record of `folder` durably (a new file beside it, renamed over it). False with a
// sentence in `error` when it could not. Another import into the folder at the same time may
// lose what it saved meanwhile: an import adds its entries with updateRecord.
bool saveRecord(const std::string& folder, const ImportRecord& record, std::string* error);

// Adds a run's change to the record of `folder` as it is on disk now, so that two imports into
// one folder keep each other's entries: under the record's lock, reads the record again,
// applies `change` to it and, unless `change` returns false (nothing to write), writes it
// back. The lock is the folder's own flock (no file of its own; where the file system has no
// flock, as some network mounts, the update goes ahead unlocked, as a save does). It is held for
// that alone, so one import waits for another at most one save. False, with a sentence in `error`,
// when the lock was not had within kRecordLockWait, or the record on disk could not be read
// (damaged, another version's) or written.
bool updateRecord(const std::string& folder, const std::function<bool(ImportRecord&)>& change,
                  std::string* error);

}  // namespace zorv::record
