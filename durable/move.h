// Giving a finished file its final name: over an existing file only where that is asked for,
// and never over another file otherwise, on every file system people import onto.
#pragma once

#include <string>

namespace zorv::durable {

// What a file that is at the final name already is to a move.
enum class Existing {
    Keep,     // stays untouched; the move fails with EEXIST
    Replace,  // is replaced in one step (state files, or what the user asked to replace)
};

// Renames `from` to `to` unless `to` exists, on any file system: a no-replace rename; where
// there is none (NFS, some SMB and FUSE mounts), a hard link and the removal of `from`; where
// there are no hard links either (FAT, exFAT, SMB, FUSE), an exclusive create of `to`, a
// synced copy with the mode and times of `from` (its first block last, so that a copy cut
// off by a crash does not pass for the file), then the removal of `from`. 0, or the errno:
// EEXIST when `to` is taken, also when it is taken while this runs. On failure `from` is as it
// was and nothing of it is left at `to`.
int renameNoReplace(const std::string& from, const std::string& to);

// Moves a finished file to its final name once its data is on disk. 0: `to` names the whole
// file and `from` is gone. Otherwise the errno (EEXIST when `to` is taken and is kept; that
// of fsync when the data could not be made durable), `from` is still there and `to` is as it
// was. The folder of `to` is left to the caller to sync (see syncFolder), once for all it
// places.
int moveIntoPlace(const std::string& from, const std::string& to, Existing existing);

}  // namespace zorv::durable
