/*
 * Finds the settings directory in two stages: a path is picked from the environment or the
 * password database, then the file system is checked and, on request, the directory is made. A
 * relative value in either environment variable is passed over as if it were unset. The caller's
 * path is written last, so a failure leaves it unchanged.
 */
#include "storage/FindDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "durable/folders.h"

namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// The user's home: $HOME when it is absolute, else the password database.
bool HomeDirectory(std::string* home) {
    const char* env = getenv("HOME");
    if (IsAbsolute(env)) {
        *home = env;
        return true;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // A result of 0 with `found` still null means the user has no entry. The entry's strings lie
    // in `buffer`, so pw_dir has to be copied out before this function returns.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || !IsAbsolute(found->pw_dir))
        return false;
    *home = found->pw_dir;
    return true;
}

}  // namespace

status_t find_directory(directory_which which, BPath* path, bool create, void* volume) {
    if (path == nullptr || volume != nullptr) return B_BAD_VALUE;
    if (which != B_USER_SETTINGS_DIRECTORY) return B_BAD_VALUE;

    std::string directory;
    const char* config = getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(config)) {
        directory = config;
    } else {
        std::string home;
        if (!HomeDirectory(&home)) return B_ENTRY_NOT_FOUND;
        // An absolute home is never empty, so back() is valid: "/" gives "/.config" and "/home/u"
        // gives "/home/u/.config".
        directory = home + (home.back() == '/' ? "" : "/") + ".config";
    }

    struct stat info;
    if (stat(directory.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return B_NOT_A_DIRECTORY;
    } else {
        // Only a missing entry leads to creation; a refused search, for example, is reported even
        // with `create`.
        if (errno != ENOENT || !create) return status_from_errno(errno);
        // Settings are private to the user.
        if (const int error = zorv::durable::makeFolders(directory, 0700))
            return status_from_errno(error);
    }
    BPath found;
    status_t status = found.SetTo(directory.c_str());
    if (status != B_OK) return status;
    *path = found;
    return B_OK;
}
