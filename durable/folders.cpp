/*
 * Makes the folders of a path one part at a time, syncing each new one into its parent before
 * going deeper. makeFolders and makeSubfolders differ in where they start and how they treat
 * links; both hand over to makeParts, which lengthens the path and calls makeOne at each step. The
 * first error ends the walk and is returned, while folders already made stay.
 */
#include "durable/folders.h"

#include <cerrno>

#include "durable/system_calls.h"

namespace zorv::durable {

namespace {

// Follow looks with stat, so a link to a folder passes; Refuse looks with lstat, which sees the
// link itself and ends in ENOTDIR.
enum class Links { Follow, Refuse };

// Makes `path` unless a folder is there; a new one is synced into its parent.
int makeOne(const std::string& path, Links links, mode_t mode, std::vector<std::string>* made) {
    const SystemCalls& calls = systemCalls();
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        const int looked = links == Links::Follow ? calls.stat(path.c_str(), &info)
                                                  : calls.lstat(path.c_str(), &info);
        if (looked == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (errno != ENOENT) return errno;
        if (calls.mkdir(path.c_str(), mode) == 0) {
            // Recorded before the sync, so that the list also holds a folder whose sync fails.
            if (made != nullptr) made->push_back(path);
            return syncFolder(folderOf(path));
        }
        // Made meanwhile by someone else: looked at again.
        if (errno != EEXIST) return errno;
    }
    // Reached, for one, by a dangling link under Follow: stat says ENOENT and mkdir EEXIST, both
    // times.
    return EEXIST;
}

// Makes each part of `relative` in turn below `base` ("" for the working folder).
int makeParts(std::string path, const std::string& relative, Links links, mode_t mode,
              std::vector<std::string>* made) {
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        // Doubled, leading and trailing slashes give empty parts: "a//b/" makes "a", then "a/b".
        if (part.empty()) continue;
        if (!path.empty() && path.back() != '/') path += '/';
        path += part;
        if (const int error = makeOne(path, links, mode, made)) return error;
    }
    return 0;
}

}  // namespace

int syncFolder(const std::string& folder) {
    const SystemCalls& calls = systemCalls();
    const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error = calls.fsync(fd) == 0 ? 0 : errno;
    // A failed fsync is the earlier cause, so its errno wins over that of close.
    if (calls.close(fd) != 0 && error == 0) error = errno;
    return error;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* made) {
    if (path.empty()) return ENOENT;
    return makeParts(path[0] == '/' ? "/" : "", path, Links::Follow, mode, made);
}

int makeSubfolders(const std::string& folder, const std::string& relative, mode_t mode,
                   std::vector<std::string>* made) {
    return makeParts(folder, relative, Links::Refuse, mode, made);
}

}  // namespace zorv::durable
