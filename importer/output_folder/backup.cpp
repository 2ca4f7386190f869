/*
 * Decides whether folders can hold second copies, then makes those copies one picture at a time.
 * checkBackupFolders looks at the paths and copies nothing. BackupCopies then keeps one summary
 * per folder, whose failure text is also the switch: while it is empty the folder is written to,
 * and once it is set the folder is skipped. A new copy counts after three steps in this order:
 * placed under its name, read back against the entry's size and SHA-256, and put in that folder's
 * record.
 */
#include "importer/output_folder/backup.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "durable/errno_text.h"
#include "durable/folders.h"
#include "durable/new_file.h"
#include "importer/errors.h"
#include "record/import_record.h"
#include "record/sha256.h"

namespace zorv::importer {

namespace {

// The folder's real path, or empty when it is not there.
std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Compares text, so both paths must be resolved already. The character after the shared start has
// to be a slash: "/photos2" starts with "/photos" but is not inside it, while "/photos/raw" is.
// "/" has its own case because it already ends in that slash.
bool within(const std::string& inner, const std::string& outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
            (outer == "/" || inner[outer.size()] == '/'));
}

}  // namespace

void checkBackupFolders(const std::string& out, const std::vector<std::string>& backups,
                        bool make) {
    const std::string outReal = realFolder(out.empty() ? "." : out);
    for (size_t i = 0; i < backups.size(); ++i) {
        const std::string& backup = backups[i];
        if (backup.empty()) throw usageError("--backup: give a folder.");
        struct stat info {};
        if (stat(backup.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw usageError("--backup: " + printable(backup) + " is not a folder.");
        } else if (errno != ENOENT) {
            // Any error but a missing folder is refused even in a dry run, since nothing can be
            // told about such a path.
            throw usageError("--backup: cannot look at " + printable(backup) + ": " +
                             durable::errnoText(errno) + ".");
        } else if (make) {
            if (int error = durable::makeFolders(backup, 0755))
                throw usageError("--backup: cannot make the folder " + printable(backup) + ": " +
                                 durable::errnoText(error) + ".");
        }
        // Compared by real path, so that a link or a relative name cannot hide that two names mean
        // one folder. This comes after the folder is made because realpath needs it to exist.
        const std::string real = realFolder(backup);
        if (real.empty()) continue;  // a dry run of a folder not made yet
        if (!outReal.empty() && (within(real, outReal) || within(outReal, real)))
            throw usageError("--backup: " + printable(backup) +
                             " is the folder imported into, or inside it or around it; a "
                             "second copy belongs on another folder, best another disk.");
        // An earlier folder that is not made yet resolves to an empty text, which never equals
        // `real` here.
        for (size_t j = 0; j < i; ++j)
            if (realFolder(backups[j]) == real)
                throw usageError("--backup: " + printable(backup) + " is given twice.");
    }
}

BackupCopies::BackupCopies(const std::vector<std::string>& folders, ImportEvents& events)
    : fEvents(events) {
    for (const std::string& folder : folders) fFolders.push_back({folder, 0, {}});
}

bool BackupCopies::copy(const std::string& source, const record::RecordEntry& entry) {
    bool all = true;
    for (BackupSummary& folder : fFolders) {
        // Failed on an earlier picture: the answer is false for this one too, but the event is not
        // sent again.
        if (!folder.failure.empty()) {
            all = false;
            continue;
        }
        std::string problem;
        if (copyInto(folder, source, entry, &problem)) {
            ++folder.copies;
            continue;
        }
        all = false;
        folder.failure = problem;
        fEvents.importRecordNote("The backup folder " + printable(folder.folder) +
                                 " failed: " + problem + "; the import goes on without it.");
    }
    return all;
}

bool BackupCopies::copyInto(BackupSummary& folder, const std::string& source,
                            const record::RecordEntry& entry, std::string* problem) {
    const std::string target = folder.folder + "/" + entry.fileName;
    // The name may hold subfolders: for "2026/07/a.jpg" the part "2026/07" is made first, under
    // the backup folder.
    const size_t slash = entry.fileName.rfind('/');
    if (slash != std::string::npos) {
        if (int error =
                durable::makeSubfolders(folder.folder, entry.fileName.substr(0, slash), 0755)) {
            *problem = "cannot make the folder for " + printable(target) + ": " +
                       durable::errnoText(error);
            return false;
        }
    }
    // A target that cannot be read, as when there is none yet, is not a failure at this point: its
    // error text is dropped and the copy is tried.
    std::string ignored;
    if (const auto there = record::digestFile(target, &ignored)) {
        if (there->sha256 == entry.sha256) return true;  // copied by an earlier run
        *problem = printable(target) + " holds another file";
        return false;
    }

    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        *problem = "cannot read " + printable(source) + ": " + durable::errnoText(errno);
        return false;
    }
    durable::NewFile copy(target, 0644);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *problem = "cannot read " + printable(source) + ": " + durable::errnoText(errno);
            close(in);
            return false;
        }
        if (got == 0) break;
        // A failed write leaves the loop without returning, so the source is still closed below;
        // the error stays in `copy` and is looked at after that.
        if (!copy.write(buffer, static_cast<size_t>(got))) break;
    }
    close(in);
    if (copy.error() == 0) copy.place(durable::Existing::Keep);
    // An error after the file got its name does not return here: the copy is read back first, and
    // that error is told further down.
    if (copy.error() != 0 && !copy.placed()) {
        *problem = copy.problem();
        return false;
    }
    // Read back: what is on that disk is the picture, byte for byte.
    const auto written = record::digestFile(target, problem);
    if (!written) return false;
    if (written->size != entry.size || written->sha256 != entry.sha256) {
        *problem = "the copy " + printable(target) + " does not read back as the picture";
        return false;
    }
    // The bytes are right but placing them reported an error, so the copy is not recorded and the
    // folder counts as failed.
    if (copy.error() != 0) {
        *problem = copy.problem();
        return false;
    }
    // Last on purpose: an entry in the record stands for a copy that was read back and matched.
    std::string error;
    if (!record::updateRecord(
            folder.folder, [&](record::ImportRecord& record) { return record.put(entry); },
            &error)) {
        *problem = error;
        return false;
    }
    return true;
}

}  // namespace zorv::importer
