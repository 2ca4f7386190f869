// A name in the file system that may or may not exist yet.
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/BPath.h"
#include "support/SupportDefs.h"

class BEntry {
public:
    BEntry();
    // With `traverse` false, a symbolic link is the entry itself, not its target.
    explicit BEntry(const char* path, bool traverse = false);
    ~BEntry();

    status_t SetTo(const char* path, bool traverse = false);
    status_t InitCheck() const { return fStatus; }

    bool Exists() const;
    bool IsFile() const;
    bool IsDirectory() const;
    // lstat, or stat when the entry traverses links.
    status_t GetStat(struct stat* info) const;
    status_t GetPath(BPath* path) const;
    const char* Path() const { return fPath.empty() ? nullptr : fPath.c_str(); }

    // Removes the file (or empty directory) named by the entry.
    status_t Remove();
    // Renames the entry to `path` (absolute, or relative to the entry's directory). With
    // `clobber` in one step over an existing target; without, never over a target, also on a
    // file system with neither a no-replace rename nor hard links (where a copy is made).
    status_t Rename(const char* path, bool clobber = false);

private:
    std::string fPath;
    status_t fStatus;
    bool fTraverse = false;
};
