/*
 * Settles whether a picture is skipped, saved under its wanted name or given another one. The
 * picture's thumbnail is compared first with the record's entries and then, for a file the record
 * does not know, with that file's own EXIF thumbnail. decide returns neither a free name nor
 * DeletedSince: freeNameCandidates supplies names once the wanted one is taken, and
 * deletedSinceImport is a separate lookup. Nothing here changes the folder or the record.
 */
#include "record/decision.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "record/fingerprint.h"

namespace zorv::record {
namespace {

// Whether the record can tell this picture from the one in `entry`.
bool toldApart(const RecordEntry& entry, const PictureFacts& facts) {
    // Not just the negation of sameAsRecorded, which is also false when a thumbnail is missing:
    // both must be there before a mismatch means another picture.
    return facts.thumbnail && entry.thumbnail &&
           !sameAsRecorded(entry, facts.thumbnail, facts.thumbnailFromFile);
}

// lstat makes a dangling symbolic link count as taken. So does any error but ENOENT, such as a
// folder that may not be searched: a name is free only when it is known to be absent.
bool taken(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

bool sameAsRecorded(const RecordEntry& entry, const std::optional<Fingerprint>& thumbnail,
                    bool thumbnailFromFile) {
    // At a distance of 100, two thumbnails from the reader are different pictures (bound 64), but
    // the same picture if either came from a file (bound 192).
    const int bound =
        entry.thumbnailFromFile || thumbnailFromFile ? kSameExifDistance : kSameRecordedDistance;
    return thumbnail && entry.thumbnail && samePicture(*thumbnail, *entry.thumbnail, bound);
}

Decision decide(const PictureFacts& facts, const ImportRecord& record,
                const std::function<std::optional<Fingerprint>()>& exifOfWanted) {
    if (facts.force) return {facts.wantedExists ? Outcome::Replace : Outcome::New, {}};

    // Under the wanted name, or under a new name that an earlier run gave it.
    const RecordEntry* wanted = facts.wantedExists ? record.findFile(facts.wantedName) : nullptr;
    auto matches = [&](const RecordEntry& entry) {
        return sameAsRecorded(entry, facts.thumbnail, facts.thumbnailFromFile);
    };
    if (wanted != nullptr && matches(*wanted)) return {Outcome::AlreadyThere, wanted->fileName};
    // When the wanted file is absent, `wanted` is null, so the comparison of names is what keeps a
    // leftover entry for that file from reporting the picture as there.
    for (const RecordEntry* entry : record.findReaderName(facts.readerName))
        if (entry != wanted && entry->fileName != facts.wantedName && matches(*entry))
            return {Outcome::AlreadyThere, entry->fileName};

    if (!facts.wantedExists) return {Outcome::New, {}};
    if (wanted != nullptr)
        return {toldApart(*wanted, facts) ? Outcome::NewName : Outcome::KeepBoth, {}};

    // A file the record does not know: its EXIF thumbnail, where it has one.
    if (!facts.thumbnail) return {Outcome::KeepBoth, {}};
    // Calling an empty std::function would throw, so a caller without one gets KeepBoth, as for a
    // file without a usable thumbnail.
    const std::optional<Fingerprint> exif = exifOfWanted ? exifOfWanted() : std::nullopt;
    if (!exif) return {Outcome::KeepBoth, {}};
    if (samePicture(*facts.thumbnail, *exif, kSameExifDistance))
        return {Outcome::AlreadyThere, facts.wantedName};
    return {Outcome::NewName, {}};
}

const RecordEntry* deletedSinceImport(const PictureFacts& facts,
                                      const std::vector<RecordEntry>& deleted) {
    // The first match wins, and the pointer is into `deleted`, so it holds only while that vector
    // is alive and unchanged.
    for (const RecordEntry& entry : deleted)
        if (entry.readerName == facts.readerName &&
            sameAsRecorded(entry, facts.thumbnail, facts.thumbnailFromFile))
            return &entry;
    return nullptr;
}

std::string numberedName(const std::string& wantedName, int number) {
    const size_t slash = wantedName.rfind('/');
    const size_t partStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = wantedName.rfind('.');
    if (dot == std::string::npos || dot <= partStart) dot = wantedName.size();  // ".x" is a stem
    std::string stem = wantedName.substr(partStart, dot - partStart);
    const std::string extension = wantedName.substr(dot);
    const std::string suffix = "-" + std::to_string(number);
    // For "2026/DSC00001.JPG" and 2, ".JPG" and "-2" take 6 of the 255 bytes, which leaves 249 for
    // the stem. The min keeps the unsigned subtraction from wrapping when the extension alone is
    // over the limit.
    const size_t room =
        kMaxNamePartBytes - std::min(kMaxNamePartBytes, extension.size() + suffix.size());
    if (stem.size() > room) {
        size_t cut = room;
        // Back to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return wantedName.substr(0, partStart) + stem + suffix + extension;
}

std::vector<std::string> freeNameCandidates(const std::string& folder,
                                            const std::string& wantedName,
                                            const ImportRecord& record, size_t count) {
    std::vector<std::string> names;
    // The bound keeps a folder full of numbered copies from looping for long.
    for (int number = 2; names.size() < count && number < 100000; ++number) {
        std::string name = numberedName(wantedName, number);
        if (record.findFile(name) == nullptr && !taken(folder + "/" + name))
            names.push_back(std::move(name));
    }
    // May hold fewer than `count` names, or none, when the numbers run out first.
    return names;
}

}  // namespace zorv::record
