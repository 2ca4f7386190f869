// A second copy (`get --backup DIR`): each picture written again from its file in the output
// folder into every backup folder, under the same name in the same subfolders, durably, read
// back and checked by its SHA-256, and recorded in that folder's own import record. A backup
// folder that fails (full, gone) is told once and left out from then on; the import goes on.
#pragma once

#include <string>
#include <vector>

#include "importer/events.h"
#include "record/record_entry.h"

namespace zorv::importer {

// Throws a usage CommandError unless each of `backups` can be a backup of `out`: not the
// output folder itself, nor inside it or holding it, and a folder (made if missing). Before the
// reader is asked; a dry run only checks.
void checkBackupFolders(const std::string& out, const std::vector<std::string>& backups, bool make);

class BackupCopies {
public:
    BackupCopies(const std::vector<std::string>& folders, ImportEvents& events);

    bool any() const { return !fFolders.empty(); }
    // Copies `source` (the picture's file in the output folder) as `entry.fileName` into each
    // backup folder that still works, unless a copy with its SHA-256 is there already. False
    // when a folder failed on it (told then).
    bool copy(const std::string& source, const record::RecordEntry& entry);

    // What each folder holds of this run's pictures.
    const std::vector<BackupSummary>& summary() const { return fFolders; }

private:
    bool copyInto(BackupSummary& folder, const std::string& source,
                  const record::RecordEntry& entry, std::string* problem);

    std::vector<BackupSummary> fFolders;
    ImportEvents& fEvents;
};

}  // namespace zorv::importer
