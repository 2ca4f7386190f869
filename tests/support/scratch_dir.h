// Temporary folders and environment variables that a test sets up and that are gone, or as
// they were, when it ends.
#pragma once

#include <optional>
#include <string>

namespace zorv::test {

// A fresh folder under the system's temporary folder, removed with everything in it (also
// what was made read-only) when the object goes.
class ScratchDir {
public:
    // `prefix` names the folder, so a leftover tells which test made it. Throws
    // std::runtime_error when no folder can be made.
    explicit ScratchDir(const std::string& prefix = "zorv-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return fPath; }
    std::string operator/(const std::string& leaf) const { return fPath + "/" + leaf; }
    // Makes the folder `leaf` (and its parents) inside; its path.
    std::string makeFolder(const std::string& leaf) const;

private:
    std::string fPath;
};

// Sets (or with nullopt, removes) an environment variable; the old state comes back when the
// object goes.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    // Leaves the variable as it is, for a test that changes it itself.
    explicit ScopedEnv(std::string name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string fName;
    std::optional<std::string> fOld;
};

// Removes `path` and, for a folder, everything under it, whatever its permissions.
void removeTree(const std::string& path);

}  // namespace zorv::test
