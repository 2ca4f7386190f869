/*
 * Keeps a path as text with a status, and asks the file system afresh whenever existence or kind
 * is tested. SetTo fixes the text and whether links are followed, the tests go through GetStat,
 * and Rename moves the entry on to its new name.
 */
#include "storage/BEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "durable/move.h"

BEntry::BEntry() : fStatus(B_NO_INIT) {}

BEntry::BEntry(const char* path, bool traverse) : fStatus(B_NO_INIT) {
    SetTo(path, traverse);
}

BEntry::~BEntry() = default;

status_t BEntry::SetTo(const char* path, bool traverse) {
    fPath.clear();
    fTraverse = traverse;
    if (path == nullptr || path[0] == '\0') return fStatus = B_BAD_VALUE;
    fPath = path;
    if (traverse) {
        // Name the link's target when there is one; a dangling link keeps its own name and
        // reads as missing.
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr) fPath = resolved;
    }
    return fStatus = B_OK;
}

status_t BEntry::GetStat(struct stat* info) const {
    if (fStatus != B_OK) return B_NO_INIT;
    if (info == nullptr) return B_BAD_VALUE;
    // For a dangling link stat fails and lstat succeeds, so Exists is false with traversal and
    // true without.
    int result = fTraverse ? stat(fPath.c_str(), info) : lstat(fPath.c_str(), info);
    return result == 0 ? B_OK : status_from_errno(errno);
}

bool BEntry::Exists() const {
    struct stat info;
    return GetStat(&info) == B_OK;
}

bool BEntry::IsFile() const {
    struct stat info;
    return GetStat(&info) == B_OK && S_ISREG(info.st_mode);
}

bool BEntry::IsDirectory() const {
    struct stat info;
    return GetStat(&info) == B_OK && S_ISDIR(info.st_mode);
}

status_t BEntry::GetPath(BPath* path) const {
    if (path == nullptr) return B_BAD_VALUE;
    if (fStatus != B_OK) {
        path->Unset();
        return B_NO_INIT;
    }
    return path->SetTo(fPath.c_str());
}

status_t BEntry::Remove() {
    if (fStatus != B_OK) return B_NO_INIT;
    // Without traversal a link to a directory does not count as one, so unlink removes the link
    // and leaves its target. rmdir refuses a directory that is not empty.
    int result = IsDirectory() ? rmdir(fPath.c_str()) : unlink(fPath.c_str());
    return result == 0 ? B_OK : status_from_errno(errno);
}

status_t BEntry::Rename(const char* path, bool clobber) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (path == nullptr || path[0] == '\0') return B_BAD_VALUE;

    std::string target(path);
    // Renaming "/a/b" to "c" gives "/a/c". An entry "b" without a separator leaves "c" as it is,
    // relative to the current directory like "b" itself.
    if (target[0] != '/') {
        size_t slash = fPath.rfind('/');
        if (slash != std::string::npos) target = fPath.substr(0, slash + 1) + target;
    }

    if (clobber) {
        if (rename(fPath.c_str(), target.c_str()) != 0) return status_from_errno(errno);
    } else if (const int error = zorv::durable::renameNoReplace(fPath, target)) {
        return status_from_errno(error);
    }
    // Reached only on success; after a failure the entry still names the old path.
    fPath = target;
    return B_OK;
}
