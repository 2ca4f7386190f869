// zorv verify: each file the import record knows is read whole and its size and SHA-256
// compared with the recorded ones; then the folder is walked for files the record does not
// know. Nothing is written.
#include "importer/output_folder/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "importer/errors.h"
#include "record/import_record.h"
#include "record/sha256.h"

namespace zorv::importer {

namespace fs = std::filesystem;

namespace {

// Deep enough for any --into template; a deeper tree is no output folder of ours.
constexpr int kMaxDepth = 16;

// Tells a missing folder, a path that is no folder and a folder without a record apart, each with
// its own message. It returns only on Loaded: any status but Loaded and Missing throws with the
// loader's own message, so the caller never works on a half-read record.
record::ImportRecord loadRecord(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        throw failure("Cannot read the folder " + printable(folder) + ": " + errnoText(errno) +
                      ".");
    if (!S_ISDIR(info.st_mode)) throw failure(printable(folder) + " is not a folder.");
    record::ImportRecord record;
    const record::LoadResult loaded = record::loadRecord(folder, &record);
    switch (loaded.status) {
        case record::LoadStatus::Loaded:
            return record;
        case record::LoadStatus::Missing:
            throw failure("There is no import record in " + printable(folder) + " (" +
                          record::kRecordFileName +
                          "): nothing to check; zorv get keeps one in the folder it imports "
                          "into.");
        default:
            throw failure(loaded.message);
    }
}

std::string sizeSentence(uint64_t recorded, uint64_t found) {
    return "it holds " + std::to_string(found) + " bytes, not the " + std::to_string(recorded) +
           " imported";
}

// The tests run from the cheapest to the full read, and the first that fails decides the finding.
// `*held` becomes true only at the very end; the finding returned then is a default one, whose
// kind reads Changed, so the caller must look at `held` first.
VerifyFinding check(const std::string& folder, const record::RecordEntry& entry, bool* held) {
    *held = false;
    const std::string path = folder + "/" + entry.fileName;
    struct stat info {};
    // lstat does not follow a link standing in the file's place: even one to an identical picture
    // is reported as Changed below.
    if (lstat(path.c_str(), &info) != 0) {
        // ENOTDIR counts as missing too: for "2024/a.jpg" it means that "2024" is now a file, not
        // a folder.
        if (errno == ENOENT || errno == ENOTDIR)
            return {VerifyFinding::Kind::Missing, entry.fileName, "it is not there"};
        return {VerifyFinding::Kind::Unreadable, entry.fileName, errnoText(errno)};
    }
    if (!S_ISREG(info.st_mode))
        return {VerifyFinding::Kind::Changed, entry.fileName, "it is no longer a plain file"};
    std::string error;
    const auto digest = record::digestFile(path, &error);
    if (!digest) return {VerifyFinding::Kind::Unreadable, entry.fileName, error};
    // Size goes before hash so that a shortened file is told in bytes: 2048 recorded and 1024 read
    // gives "it holds 1024 bytes, not the 2048 imported".
    if (digest->size != entry.size)
        return {VerifyFinding::Kind::Changed, entry.fileName,
                sizeSentence(entry.size, digest->size)};
    // The whole digests are compared; only the message cuts them to 12 hex digits.
    if (digest->sha256 != entry.sha256)
        return {VerifyFinding::Kind::Changed, entry.fileName,
                "its bytes differ from those imported (SHA-256 " +
                    record::sha256Hex(digest->sha256).substr(0, 12) + "…, not " +
                    record::sha256Hex(entry.sha256).substr(0, 12) + "…)"};
    *held = true;
    return {};
}

// The regular files below `folder` that `known` does not hold, by name. Hidden names (the
// record, a staging folder) and symbolic links are passed over, and so is what cannot be read.
std::vector<std::string> unknownFiles(const std::string& folder,
                                      const std::set<std::string>& known) {
    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string leaf = it->path().filename().string();
        std::error_code statError;
        // The link itself is looked at, not its target, so a link is neither folder nor regular
        // file and drops out below.
        const fs::file_status status = it->symlink_status(statError);
        // Depth is 0 directly in the folder, so files under up to 15 subfolders are still listed.
        // A hidden folder must not be entered, or the plainly named files inside it would be
        // listed.
        if (leaf.empty() || leaf[0] == '.' || it.depth() >= kMaxDepth) {
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (statError || !fs::is_regular_file(status)) continue;
        // Must be spelled as the record spells its names: in "/p/out", the file
        // "/p/out/2024/a.jpg" becomes "2024/a.jpg".
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        if (!known.count(relative)) found.push_back(relative);
    }
    // A directory walk has no set order; sorting keeps reports comparable between runs.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

size_t VerifyReport::count(VerifyFinding::Kind kind) const {
    return static_cast<size_t>(std::count_if(
        findings.begin(), findings.end(), [&](const VerifyFinding& f) { return f.kind == kind; }));
}

VerifyReport verifyFolder(const std::string& folder,
                          const std::function<void(const VerifyProgress&)>& progress) {
    const record::ImportRecord record = loadRecord(folder);
    VerifyReport report;
    VerifyProgress done;
    done.files = record.entries().size();
    // Summed before the first progress call, from recorded sizes: with entries of 300 and 500
    // bytes, progress goes 300, then 800 of 800, even if a file is gone.
    for (const record::RecordEntry& entry : record.entries()) done.bytes += entry.size;

    std::set<std::string> known;
    for (const record::RecordEntry& entry : record.entries()) {
        // Added whatever the check finds, so a changed file is not listed again as unknown.
        known.insert(entry.fileName);
        ++report.known;
        bool held = false;
        VerifyFinding finding = check(folder, entry, &held);
        if (held)
            ++report.held;
        else
            report.findings.push_back(std::move(finding));
        ++done.filesDone;
        done.bytesDone += entry.size;
        if (progress) progress(done);
    }
    // Runs after the loop because `known` must be complete by then.
    for (std::string& name : unknownFiles(folder, known))
        report.findings.push_back(
            {VerifyFinding::Kind::Unknown, std::move(name), "the import record does not know it"});
    return report;
}

}  // namespace zorv::importer
