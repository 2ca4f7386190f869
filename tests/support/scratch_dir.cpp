/*
 * Ties temporary folders and environment variables to the lifetime of an object: constructors make
 * the change and remember what is needed to undo it, destructors undo it. removeTree does the
 * deleting for ScratchDir and can be called by itself.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zorv::test {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix) {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp creates the folder and writes its real name over the six X's, so `pattern` then
    // holds the path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder like " + pattern);
    fPath = pattern;
}

ScratchDir::~ScratchDir() {
    removeTree(fPath);
}

std::string ScratchDir::makeFolder(const std::string& leaf) const {
    const std::string path = *this / leaf;
    fs::create_directories(path);
    return path;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : fName(std::move(name)) {
    // Copied before the change below, since setenv may invalidate the pointer getenv returned.
    if (const char* old = getenv(fName.c_str())) fOld = old;
    if (value)
        setenv(fName.c_str(), value->c_str(), 1);
    else
        unsetenv(fName.c_str());
}

ScopedEnv::ScopedEnv(std::string name) : fName(std::move(name)) {
    if (const char* old = getenv(fName.c_str())) fOld = old;
}

ScopedEnv::~ScopedEnv() {
    // No old value means the variable was unset, which differs from being set to an empty string.
    if (fOld)
        setenv(fName.c_str(), fOld->c_str(), 1);
    else
        unsetenv(fName.c_str());
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    // Folders a test made read-only would stop remove_all half way.
    if (fs::is_directory(fs::symlink_status(path, ignored))) {
        // The top folder comes first, or the iterator could not open it. Inside the loop a folder
        // is opened up before the increment descends into it. Symbolic links are passed over,
        // because fs::permissions follows them and would change something outside the tree.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(
                 path, fs::directory_options::skip_permission_denied, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path, ignored);
}

}  // namespace zorv::test
