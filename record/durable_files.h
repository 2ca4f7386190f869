// File steps the import record needs, each checked: a bounded read, a durable replace, and
// a move that never replaces.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::record {

// The text of an errno, for messages.
std::string ErrnoText(int error);

struct BoundedRead {
    enum class Status { Ok, Missing, TooLarge, NotRegular, Failed };
    Status status = Status::Failed;
    std::string bytes;  // with Ok
    int error = 0;      // with Failed: the errno
};

// Reads the regular file at `path` without following a symbolic link and without waiting on
// a pipe; a file over `maxBytes` is refused unread.
BoundedRead ReadBounded(const std::string& path, size_t maxBytes);
// The first `maxBytes` of the file (all of a shorter one), on the same terms.
BoundedRead ReadStart(const std::string& path, size_t maxBytes);

// Replaces `folder`/`leaf` with `bytes`: a temporary file in the same folder, written, synced
// and renamed over the old file, then the folder synced. On failure the old file is as it
// was, no temporary file stays, and false comes with a sentence in `error`.
bool ReplaceDurably(const std::string& folder, const std::string& leaf, const std::string& bytes,
                    std::string* error);

// Renames `from` to `to` unless `to` exists (no-replace rename, or a hard link where the
// file system has no such rename). 0, or the errno: EEXIST when `to` is taken.
int RenameNoReplace(const std::string& from, const std::string& to);

// fsync of a folder, so that a rename in it is on disk. 0 or the errno.
int SyncFolder(const std::string& folder);

}  // namespace zorv::record
