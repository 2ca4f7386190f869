// Folders whose names are on disk before a file in them is said to be: making them, and
// syncing one after a name in it changed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorv::durable {

// fsync of a folder, so that a rename or a new name in it is on disk. 0 or the errno.
int syncFolder(const std::string& folder);

// The folder `path` names a file in: "." for a bare name, "/" for one at the root.
std::string folderOf(const std::string& path);

// mkdir -p: makes each missing folder of `path` with `mode` and syncs it into its parent, so
// that a file synced into it later is not lost with the folder's own name. Parts already there
// must be folders or links to folders. Each folder made is added to `made` (when given),
// outermost first, also when a later step fails. 0, or the errno (ENOTDIR when a part is no
// folder).
int makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* made = nullptr);

// The same for `relative` ("2026/07/14") inside `folder`, which is there already; a part of
// `relative` that is there must be a real folder, not a link, which could lead out of `folder`.
int makeSubfolders(const std::string& folder, const std::string& relative, mode_t mode,
                   std::vector<std::string>* made = nullptr);

}  // namespace zorv::durable
