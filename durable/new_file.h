// A file that is whole whenever it has its name: written under a temporary name beside the
// final one, synced, renamed into place, its folder synced.
#pragma once

#include <sys/types.h>

#include <string>

#include "durable/move.h"

namespace zorv::durable {

class NewFile {
public:
    // Makes the temporary file beside `path` (see isTemporaryName) with `mode`, as open()
    // would: the umask applies. error() tells when it could not be made.
    explicit NewFile(std::string path, mode_t mode = 0666);
    // The temporary file goes unless the file was placed.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // 0, or the errno of the first step that failed; each later step then fails with it.
    int error() const { return fError; }
    int fd() const { return fFd; }
    const std::string& path() const { return fPath; }
    const std::string& temporaryPath() const { return fTemporary; }

    // Writes all of the bytes; false when a write fails (error() says why).
    bool write(const void* bytes, size_t size);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }

    // Syncs the data, closes the file, gives it its name (over a file there only with
    // Existing::Replace) and syncs the folder. 0, or the errno of the step that failed: the
    // temporary file is gone then, and the final name is as it was, except when only the
    // folder's sync failed (placed() tells): the whole file has its name, perhaps not yet on
    // disk.
    int place(Existing existing);
    bool placed() const { return fPlaced; }

    // The step that failed, the file it was for and the errno's text, to go in a sentence:
    // "cannot sync /out/a.png: Input/output error". Empty while nothing failed.
    std::string problem() const;

private:
    enum class Step { Create, Write, Sync, Close, Rename, SyncFolder };
    int fail(Step step, int error);

    std::string fPath;
    std::string fTemporary;
    int fFd = -1;
    int fError = 0;
    Step fFailed = Step::Create;
    bool fPlaced = false;
};

// Writes `bytes` as the file `path` through a NewFile. 0 or the errno; `problem`, when given,
// gets the sentence part of NewFile::problem.
int writeFile(const std::string& path, const std::string& bytes, mode_t mode, Existing existing,
              std::string* problem = nullptr);

// Whether `name` is the leaf a NewFile gives its temporary file for the final leaf `leaf`
// (".a.png.Xy12Zq" for "a.png"; a leaf that starts with a dot keeps its one dot), so that what
// a killed run left can be found.
bool isTemporaryName(const std::string& name, const std::string& leaf);

}  // namespace zorv::durable
