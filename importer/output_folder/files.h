// The folders of an import: the output folder the user chose, the staging folder inside it
// where the plugin writes each picture, and what runs killed outright left there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "importer/signals.h"

namespace zorv::importer {

// The folder the user chose, made if missing. Taken away again when this goes while it is
// still empty and was made here, unless keep() was called.
class OutputFolder {
public:
    // Throws CommandError when the folder cannot be made or written to.
    explicit OutputFolder(const std::string& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::string& path() const { return fPath; }
    void keep() { fKeep = true; }

private:
    std::string fPath;
    bool fCreated = false;
    bool fKeep = false;
};

// A private folder inside the output folder where the plugin writes each picture; the
// importer moves the finished file to its final name. Removed with whatever is left in it,
// also on a signal. While it lives, it holds an flock on its lock file (kStagingLockName),
// which tells a later run that this one is alive; a run killed outright (SIGKILL, power
// loss) leaves the folder with a lock anyone can take.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& outputFolder);  // throws CommandError
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    int fLock = -1;
    std::unique_ptr<RemovedBySignalHandler> fGuard;
    std::unique_ptr<RemovedBySignalHandler> fLockGuard;
};

constexpr const char* kStagingPrefix = ".zorv-staging-";
constexpr const char* kStagingLockName = ".lock";

// Removes what runs killed outright left in `outputFolder`: staging folders whose lock can be
// taken (and those without a lock file once they are a minute old: a live run names its lock
// right after making the folder), and, when no other run is alive there, the temporary file
// of an import record save. Never one of a live run. Whether another run is alive there.
bool removeLeftovers(const std::string& outputFolder);

// Whether anything (a link too) has this name.
bool pathTaken(const std::string& path);

}  // namespace zorv::importer
