// zorv verify: whether the files an import record knows are still what was imported. It reads
// the folder only, never the reader, and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorv::importer {

struct VerifyFinding {
    enum class Kind {
        Changed,     // there, but its size or SHA-256 is not the recorded one
        Missing,     // the record knows it; the folder no longer holds it
        Unreadable,  // there, but it could not be read (see detail)
        Unknown,     // in the folder, unknown to the record
    };
    Kind kind = Kind::Changed;
    std::string fileName;  // relative to the folder, '/' between subfolders
    std::string detail;    // a sentence: what differs, or why it could not be read
};

struct VerifyReport {
    size_t known = 0;  // the files the record knows
    size_t held = 0;   // of those, the ones whose size and SHA-256 are as recorded
    std::vector<VerifyFinding> findings;  // in the record's order, then the unknown by name

    // Every file the record knows is there as it was imported. Files the record does not
    // know do not count against it: a folder may hold pictures from elsewhere.
    bool allHold() const { return held == known; }
    size_t count(VerifyFinding::Kind kind) const;
};

struct VerifyProgress {
    size_t filesDone = 0, files = 0;
    uint64_t bytesDone = 0, bytes = 0;  // by the recorded sizes
};

// Checks every file the record of `folder` knows, and lists the regular files in the folder
// (and its subfolders) that it does not know, leaving out hidden ones (the record, staging
// folders) and symbolic links. `progress` is called after each file. Throws CommandError when
// the folder or its record cannot be read (none there, damaged, another zorv's).
VerifyReport verifyFolder(const std::string& folder,
                          const std::function<void(const VerifyProgress&)>& progress = {});

}  // namespace zorv::importer
