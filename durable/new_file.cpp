/*
 * Builds a file under a temporary name in its final folder and renames it only once its bytes are
 * synced. The constructor creates the temporary file, write() fills it, and place() syncs, closes,
 * renames and syncs the folder, in that order. The first error stays in fError and stops later
 * writes and the rename, so a caller may check just the result of place(), as writeFile does.
 */
#include "durable/new_file.h"

#include <cerrno>
#include <random>

#include "durable/errno_text.h"
#include "durable/folders.h"
#include "durable/system_calls.h"

namespace zorv::durable {

namespace {

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Less one for the terminating zero, which must not be picked as a letter.
constexpr size_t kNameLetterCount = sizeof kNameLetters - 1;
// isTemporaryName checks for this length too: after a change, files left by earlier runs would no
// longer be recognised.
constexpr size_t kRandomLength = 6;

std::string leafOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hidden, so a file manager shows no half-written file.
std::string temporaryStem(const std::string& leaf) {
    // "a.png" gives ".a.png." and ".rc" gives ".rc.".
    return (leaf.empty() || leaf[0] != '.' ? "." : "") + leaf + ".";
}

std::string randomLetters() {
    // One generator per thread, seeded on first use, so threads share no state and need no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kNameLetterCount - 1);
    std::string letters;
    for (size_t i = 0; i < kRandomLength; ++i) letters += kNameLetters[pick(generator)];
    return letters;
}

}  // namespace

NewFile::NewFile(std::string path, mode_t mode) : fPath(std::move(path)) {
    const SystemCalls& calls = systemCalls();
    const std::string folder = folderOf(fPath);
    const std::string stem = folder + "/" + temporaryStem(leafOf(fPath));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + randomLetters();
        // O_EXCL fails on a taken name instead of opening it, so the file is new and may be
        // unlinked later.
        fFd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fFd >= 0) {
            fTemporary = name;
            return;
        }
        // Only a taken name is worth another try; a missing folder or a full disk would fail the
        // same way again.
        if (errno != EEXIST) break;
    }
    fail(Step::Create, errno);
}

NewFile::~NewFile() {
    const SystemCalls& calls = systemCalls();
    if (fFd >= 0) calls.close(fFd);
    if (!fPlaced && !fTemporary.empty()) calls.unlink(fTemporary.c_str());
}

// Keeps the first failure and its step; later ones do not overwrite it. An error of 0 becomes EIO,
// since a zero fError means that nothing failed.
int NewFile::fail(Step step, int error) {
    if (fError == 0) {
        fError = error != 0 ? error : EIO;
        fFailed = step;
    }
    return fError;
}

bool NewFile::write(const void* bytes, size_t size) {
    if (fError != 0) return false;
    if (const int error = writeAll(fFd, bytes, size)) fail(Step::Write, error);
    return fError == 0;
}

int NewFile::place(Existing existing) {
    // A second call does nothing and repeats the first outcome, which may be the folder's sync
    // error.
    if (fPlaced) return fError;
    const SystemCalls& calls = systemCalls();
    if (fError == 0 && calls.fsync(fFd) != 0) fail(Step::Sync, errno);
    if (fFd >= 0) {
        if (calls.close(fFd) != 0) fail(Step::Close, errno);
        // Forgotten even when close failed, so the destructor does not close a number that may by
        // then belong to another file.
        fFd = -1;
    }
    if (fError == 0) {
        const int error = existing == Existing::Replace
                              ? (calls.rename(fTemporary.c_str(), fPath.c_str()) == 0 ? 0 : errno)
                              : renameNoReplace(fTemporary, fPath);
        if (error != 0) fail(Step::Rename, error);
    }
    if (fError != 0) {
        if (!fTemporary.empty()) calls.unlink(fTemporary.c_str());
        // Emptied so that the destructor does not unlink the name again.
        fTemporary.clear();
        return fError;
    }
    // Set before the folder's sync: from the rename on the file has its final name, even if that
    // sync fails.
    fPlaced = true;
    if (const int error = syncFolder(folderOf(fPath))) return fail(Step::SyncFolder, error);
    return 0;
}

std::string NewFile::problem() const {
    if (fError == 0) return std::string();
    const std::string why = ": " + errnoText(fError);
    switch (fFailed) {
        case Step::Create:
            return "cannot create a file in " + folderOf(fPath) + why;
        case Step::Write:
            return "cannot write " + fPath + why;
        case Step::Sync:
            return "cannot sync " + fPath + why;
        case Step::Close:
            return "cannot close " + fPath + why;
        case Step::Rename:
            return "cannot rename the new file into place as " + fPath + why;
        case Step::SyncFolder:
            return "cannot sync the folder " + folderOf(fPath) + why;
    }
    return errnoText(fError);
}

int writeFile(const std::string& path, const std::string& bytes, mode_t mode, Existing existing,
              std::string* problem) {
    NewFile file(path, mode);
    // The result can go unchecked: after a failed write, place() skips the rename and returns the
    // write's error.
    file.write(bytes);
    const int error = file.place(existing);
    if (error != 0 && problem != nullptr) *problem = file.problem();
    return error;
}

bool isTemporaryName(const std::string& name, const std::string& leaf) {
    const std::string stem = temporaryStem(leaf);
    // For "a.png" the stem has 7 characters, so only names of 13 go on to the check of their last
    // six.
    if (name.size() != stem.size() + kRandomLength || name.compare(0, stem.size(), stem) != 0)
        return false;
    for (size_t i = stem.size(); i < name.size(); ++i)
        if (std::string(kNameLetters).find(name[i]) == std::string::npos) return false;
    return true;
}

}  // namespace zorv::durable
