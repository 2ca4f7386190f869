/*
 * Takes a downloaded picture from its staged file to its final name in the import folder, and
 * keeps the import record, the backup copies and the summary in step with it. openRecord() comes
 * first, as the decisions rest on the record and on the list of deleted pictures it fills. place()
 * then digests the file, works out its name and folder, decides again where the name was not known
 * before, and passes it to moveIn(). Each way out of place() reports one event for the picture's
 * result and counts one outcome. The record lives both in memory, changed under fRecordLock, and
 * on disk, where changes are merged into whatever is there at that moment.
 */
#include "importer/output_folder/picture_placing.h"

#include <unistd.h>

#include <cerrno>

#include "durable/folders.h"
#include "durable/move.h"
#include "importer/output_folder/dates.h"
#include "importer/errors.h"
#include "importer/output_folder/files.h"
#include "importer/output_folder/name_template.h"
#include "record/exif.h"
#include "record/sha256.h"

namespace zorv::importer {

namespace {

using record::Decision;
using record::Outcome;

}  // namespace

// The guard is built from the member because the parameter of the same name has been moved from.
// This needs `path` declared before `guard`, since members are initialised in the order of their
// declaration.
StagedFile::StagedFile(std::string path) : path(std::move(path)), guard(this->path, false) {}

// The result is ignored: once the picture has been moved into place there is nothing left at this
// path to remove.
StagedFile::~StagedFile() {
    unlink(path.c_str());
}

// A dry run gets an empty list of backup folders, so it has nowhere to copy to. The summary takes
// the backups' state here already, so it is filled in even when no picture is copied.
PicturePlacing::PicturePlacing(const std::string& folder, const ImportOptions& options,
                               ImportEvents& events)
    : fFolder(folder),
      fOptions(options),
      fEvents(events),
      fBackups(options.dryRun ? std::vector<std::string>() : options.backupFolders, events) {
    fSummary.backups = fBackups.summary();
}

void PicturePlacing::openRecord() {
    if (fOptions.dryRun) {
        // Nothing is changed: a damaged record is only told of.
        const record::LoadResult loaded = record::loadRecord(fFolder, &fRecord);
        if (loaded.status == record::LoadStatus::UnknownVersion ||
            loaded.status == record::LoadStatus::Unreadable)
            throw failure(loaded.message + " Move it away to start a new record.");
        if (!loaded.message.empty())
            fEvents.importRecordNote(loaded.message +
                                     " An import would keep it aside and start a new one.");
    } else {
        const record::OpenResult opened = record::openRecord(fFolder, &fRecord);
        if (!opened.usable) throw failure(opened.message);
        if (!opened.message.empty()) fEvents.importRecordNote(opened.message);
    }
    // Entries whose files are gone go to fDeleted, in a dry run as well. decide() and
    // knowsReaderName() consult that list, so this has to run before either.
    fRecord.forgetMissing(fFolder, &fDeleted);
}

Decision PicturePlacing::decide(const PictureStep& step, const std::string& wanted, bool exists,
                                const PicturePrint& print) const {
    record::PictureFacts facts;
    facts.readerName = step.name;
    facts.wantedName = wanted;
    facts.wantedExists = exists;
    facts.thumbnail = print.print;
    facts.thumbnailFromFile = print.fromFile;
    facts.force = fOptions.force;
    // Held through the whole decision, so that a put() from remember() cannot change the record
    // halfway. The callback may read the wanted file while the lock is held.
    std::lock_guard<std::mutex> guard(fRecordLock);
    Decision decision = record::decide(
        facts, fRecord, [&] { return record::exifThumbnailFingerprint(full(wanted)); });
    // Both options ask for deleted pictures to be fetched again, so the list of deletions is not
    // consulted. A picture that is already there needs no such test either.
    if (fOptions.force || fOptions.again || decision.outcome == record::Outcome::AlreadyThere)
        return decision;
    if (const record::RecordEntry* deleted = record::deletedSinceImport(facts, fDeleted))
        return {record::Outcome::DeletedSince, deleted->fileName};
    return decision;
}

// A name counts as known even when its file has since been deleted. fRecordLock covers fRecord
// alone; fDeleted is searched without it, so it must not change while pictures are being imported.
bool PicturePlacing::knowsReaderName(const std::string& readerName) const {
    for (const record::RecordEntry& entry : fDeleted)
        if (entry.readerName == readerName) return true;
    std::lock_guard<std::mutex> guard(fRecordLock);
    return !fRecord.findReaderName(readerName).empty();
}

void PicturePlacing::place(const DownloadedPicture& picture) {
    const PictureStep& step = picture.step;
    const std::string& staged = picture.staged->path;
    std::string problem;
    // The digest is taken once from the staged file and serves the comparison, the record and the
    // backups. Setting the modification time later leaves the contents, and so the digest, as they
    // are.
    const std::optional<record::FileDigest> digest = record::digestFile(staged, &problem);
    if (!digest) return failed(step, full(picture.flat), problem);

    // With date folders or names from a template the file is known only once the picture is
    // in.
    const bool dated = !fOptions.intoTemplate.empty();
    const bool named = !fOptions.nameTemplate.empty();
    const std::optional<std::tm> taken = record::exifDateTimeOriginal(staged);
    std::string leaf = picture.flat;
    if (named) {
        std::string problem;
        leaf = templateName(step, picture.flat, taken, &problem);
        if (leaf.empty()) return failed(step, full(picture.flat), problem);
    }
    // Without a date the target stays the bare leaf in the import folder, even when date folders
    // were asked for. With one, a subfolder "2024/05" and the leaf "IMG_1.JPG" give
    // "2024/05/IMG_1.JPG".
    std::string target = leaf;
    if (taken) {
        if (int error = setModificationTime(staged, *taken))
            return failed(step, full(leaf), "cannot set its date: " + errnoText(error));
        if (dated) {
            const std::string subfolder = datedFolder(fOptions.intoTemplate, *taken);
            target = subfolder + "/" + leaf;
            // Each new folder is on disk in its parent before a picture goes in.
            if (int error = durable::makeSubfolders(fFolder, subfolder, 0755))
                return failed(
                    step, full(target),
                    "cannot make the folder " + full(subfolder) + ": " + errnoText(error));
        }
    }
    Outcome outcome = picture.outcome;
    // The outcome that came with the picture was decided without its final path. Now that the path
    // is known it is decided again, which can still end in a skip; a picture with a plain name
    // keeps its first outcome.
    if (dated || named) {
        const Decision decision = decide(step, target, pathTaken(full(target)), picture.print);
        if (decision.outcome == Outcome::AlreadyThere)
            return alreadyThere(step, decision.existingFile, picture.print, &*digest);
        outcome = decision.outcome;
    }
    moveIn(picture, target, outcome, *digest);
}

// Gives the leaf name without a folder. An empty result means failure, with the reason in
// `problem`. A sequence number is used up here, before place() decides on the picture, so one that
// is then skipped leaves a gap in the sequence.
std::string PicturePlacing::templateName(const PictureStep& step, const std::string& flat,
                                         const std::optional<std::tm>& taken,
                                         std::string* problem) {
    NameFields fields;
    fields.flatName = flat;
    fields.number = step.number;
    if (taken) {
        fields.taken = *taken;
    } else {
        // No date in the picture: the time it arrived, told so.
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &fields.taken);
        if (templateUsesDate(fOptions.nameTemplate))
            fEvents.importRecordNote("picture " + std::to_string(step.number) +
                                     " has no date taken; its name takes the time it arrived.");
    }
    if (templateCountsSequence(fOptions.nameTemplate)) {
        if (fOptions.dryRun) {
            std::lock_guard<std::mutex> guard(fRecordLock);
            // A dry run counts on in memory alone, so the record on disk keeps its next number.
            fields.sequence = fRecord.takeSequenceNumber();
        } else {
            // Taken under the record's lock from the record on disk, so two imports into one
            // folder never take the same number.
            std::string error;
            uint64_t number = 0;
            if (!record::updateRecord(
                    fFolder,
                    [&](record::ImportRecord& onDisk) {
                        number = onDisk.takeSequenceNumber();
                        return true;
                    },
                    &error)) {
                *problem = "its sequence number could not be taken: " + error;
                return {};
            }
            fields.sequence = number;
            std::lock_guard<std::mutex> guard(fRecordLock);
            // Brings the copy in memory level with the disk: after taking 7, its next number is 8.
            fRecord.setNextSequenceNumber(number + 1);
        }
    }
    return nameFromTemplate(fOptions.nameTemplate, fields);
}

void PicturePlacing::moveIn(const DownloadedPicture& picture, const std::string& target,
                            Outcome outcome, const record::FileDigest& digest) {
    const PictureStep& step = picture.step;
    const std::string& staged = picture.staged->path;
    // The file at the target may be this very picture, so the bytes are compared before a second
    // copy is made under another name.
    if (outcome == Outcome::KeepBoth && sameBytes(step, target, digest, picture.print)) return;
    std::string placed;
    if (outcome == Outcome::New || outcome == Outcome::Replace) {
        // Existing::Keep makes the move fail with EEXIST rather than overwrite a file that took
        // the name after the decision; Replace overwrites on purpose.
        const int error = durable::moveIntoPlace(
            staged, full(target),
            outcome == Outcome::Replace ? durable::Existing::Replace : durable::Existing::Keep);
        if (error == EEXIST) {
            // Came while the picture was on its way: kept beside it unless it is this one.
            if (sameBytes(step, target, digest, picture.print, SkipReason::AppearedMeanwhile))
                return;
        } else if (error != 0) {
            return failed(step, full(target), errnoText(error));
        } else {
            placed = target;
        }
    }
    // Reached with nothing placed when both files are to be kept, or when a different picture
    // turned up at the target.
    if (placed.empty()) {
        int error = 0;
        placed = freeName(staged, target, &error);
        // The error is tested before the name, because freeName() also returns a name when a move
        // failed: the one it was trying.
        if (error != 0) return failed(step, full(placed), errnoText(error));
        if (placed.empty()) return failed(step, full(target), "no free name was found beside it");
    }
    // The new name on disk before zorv says saved.
    const int error = durable::syncFolder(durable::folderOf(full(placed)));
    // Recorded even if the sync failed, since the file does stand at its new name. The failure is
    // reported after that, and no backup is made.
    remember(step, placed, digest, picture.print);
    if (error != 0)
        return failed(step, full(placed),
                      "it is in place but could not be made durable: " + errnoText(error));
    // Saved once every copy is in place, too.
    backUp(step, placed, digest, picture.print);
    if (placed == target) {
        fEvents.pictureSaved(step, full(placed));
        count(PictureOutcome::Kind::Saved, step, full(placed));
    } else {
        fEvents.pictureSavedUnderNewName(step, full(placed), full(target));
        count(PictureOutcome::Kind::SavedUnderNewName, step, full(placed));
    }
}

// The first free name beside `target` that the staged file could be moved to; empty when
// none was found, with the errno in `error` (and the name tried) when a move failed.
std::string PicturePlacing::freeName(const std::string& staged, const std::string& target,
                                     int* error) {
    // The candidates are only proposals. If another file takes one first, the move gives EEXIST
    // and the next is tried; any other error ends the search, as another name would hardly help.
    for (const std::string& name : record::freeNameCandidates(fFolder, target, fRecord)) {
        *error = durable::moveIntoPlace(staged, full(name), durable::Existing::Keep);
        if (*error == 0) return name;
        if (*error != EEXIST) return name;
    }
    *error = 0;
    // The error has been set back to 0, because the EEXIST of the last candidate would look like a
    // failed move. An empty name with no error tells moveIn() that every candidate was taken.
    return {};
}

// Whether the downloaded picture is the file at `target` or one the record knows, byte for
// byte; skipped if so.
bool PicturePlacing::sameBytes(const PictureStep& step, const std::string& target,
                               const record::FileDigest& digest, const PicturePrint& print,
                               SkipReason reason) {
    // A target that cannot be read is not an error here: its digest stays empty and the search
    // goes on in the record.
    std::string ignored;
    const std::optional<record::FileDigest> there = record::digestFile(full(target), &ignored);
    std::string same;
    if (there && there->sha256 == digest.sha256)
        same = target;
    else if (const record::RecordEntry* entry = fRecord.findSha256(digest.sha256))
        same = entry->fileName;
    if (same.empty()) return false;
    // Even a skipped picture is noted, so that this reader name and fingerprint are tied to the
    // file it matches. `same` is a copy of the name, so it stays valid when the record changes.
    remember(step, same, digest, print);
    backUp(step, same, digest, print);
    fEvents.pictureSkipped(step, full(same), reason);
    count(PictureOutcome::Kind::Skipped, step, full(same));
    return true;
}

void PicturePlacing::alreadyThere(const PictureStep& step, const std::string& file,
                                  const PicturePrint& print, const record::FileDigest* digest) {
    const record::RecordEntry* known = fRecord.findFile(file);
    // The reader's own fingerprint is worth keeping over one of the file's thumbnail: it
    // takes the tighter bound next time.
    const bool better = known != nullptr && print.print &&
                        (!known->thumbnail || (known->thumbnailFromFile && !print.fromFile));
    // An unknown file is learned even without a fingerprint. A known one is rewritten only for a
    // better fingerprint, so one from the reader is never exchanged for one from the file.
    const bool learn = !fOptions.dryRun && (known == nullptr || better);
    // A picture imported before still gets its second copy; the file is read once for both.
    if (learn || fBackups.any()) {
        std::string ignored;
        // A digest handed in by place() saves reading the file again. If the file has to be read
        // and cannot be, nothing is learned or copied, but the picture is still skipped.
        const std::optional<record::FileDigest> there =
            digest != nullptr ? std::optional<record::FileDigest>(*digest)
                              : record::digestFile(full(file), &ignored);
        if (there && learn) remember(step, file, *there, print);
        if (there) backUp(step, file, *there, print);
    }
    fEvents.pictureSkipped(step, full(file), SkipReason::AlreadyThere);
    count(PictureOutcome::Kind::Skipped, step, full(file));
}

namespace {

record::RecordEntry entryOf(const PictureStep& step, const std::string& file,
                            const record::FileDigest& digest, const PicturePrint& print) {
    record::RecordEntry entry;
    entry.readerName = step.name;
    entry.fileName = file;
    entry.size = digest.size;
    entry.sha256 = digest.sha256;
    entry.thumbnail = print.print;
    // Set only along with a fingerprint, so two entries without one cannot differ by this flag
    // alone and cause a needless write in remember().
    entry.thumbnailFromFile = print.print && print.fromFile;
    return entry;
}

}  // namespace

void PicturePlacing::backUp(const PictureStep& step, const std::string& file,
                            const record::FileDigest& digest, const PicturePrint& print) {
    if (!fBackups.any()) return;
    fBackups.copy(full(file), entryOf(step, file, digest, print));
    // Taken anew after each copy, so the summary is up to date whenever it is read.
    fSummary.backups = fBackups.summary();
}

// Puts the entry into the record in memory, then into the one on disk. An entry that is already
// there unchanged costs no disk write, and one that put() refuses in memory is not tried on disk.
// A failed update is told as a note and does not make the picture count as failed.
void PicturePlacing::remember(const PictureStep& step, const std::string& file,
                              const record::FileDigest& digest, const PicturePrint& print) {
    if (fOptions.dryRun) return;
    const record::RecordEntry entry = entryOf(step, file, digest, print);
    if (const record::RecordEntry* known = fRecord.findFile(file);
        known != nullptr && *known == entry)
        return;
    {
        std::lock_guard<std::mutex> guard(fRecordLock);
        if (!fRecord.put(entry)) return;  // a reader's name too long to keep
    }
    // Added to the record as it is on disk now: another import into this folder may have
    // saved its own pictures since. (Only this side changes fRecord, so it is read here
    // without fRecordLock.)
    std::string error;
    if (!record::updateRecord(
            fFolder, [&](record::ImportRecord& onDisk) { return onDisk.put(entry); }, &error))
        fEvents.importRecordNote(error);
}

// The path is the one the picture had when it was imported; no file is there now.
void PicturePlacing::deletedSince(const PictureStep& step, const std::string& file) {
    fEvents.pictureSkipped(step, full(file), SkipReason::DeletedSince);
    count(PictureOutcome::Kind::Skipped, step, full(file));
}

void PicturePlacing::tellDry(const PictureStep& step, const std::string& flat, Outcome outcome) {
    if (!fOptions.intoTemplate.empty() || !fOptions.nameTemplate.empty()) {
        // The date is in the picture, which a dry run does not fetch: no path is known yet.
        fEvents.pictureWouldBeSavedByDate(
            step, DatedPlace{fFolder, fOptions.intoTemplate, fOptions.nameTemplate, flat});
        // Counted as saved with an empty path, so whoever reads the outcomes must allow for that.
        count(PictureOutcome::Kind::Saved, step, "");
        return;
    }
    if (outcome == Outcome::New || outcome == Outcome::Replace) {
        fEvents.pictureWouldBeSaved(step, full(flat));
        count(PictureOutcome::Kind::Saved, step, full(flat));
        return;
    }
    // One candidate is enough, as nothing is moved. If there is none, the plain name is told
    // instead.
    const std::vector<std::string> free = record::freeNameCandidates(fFolder, flat, fRecord, 1);
    const std::string path = full(free.empty() ? flat : free.front());
    fEvents.pictureWouldBeSaved(step, path);
    count(PictureOutcome::Kind::SavedUnderNewName, step, path);
}

// Reports and counts in one step, so callers return straight after it and must not count the
// picture again.
void PicturePlacing::failed(const PictureStep& step, const std::string& path,
                            const std::string& reason) {
    fEvents.pictureFailed(step, path, reason);
    count(PictureOutcome::Kind::Failed, step, path);
}

void PicturePlacing::count(PictureOutcome::Kind kind, const PictureStep& step,
                           const std::string& path) {
    fSummary.add(PictureOutcome{kind, step.number, step.name, path});
}

}  // namespace zorv::importer
