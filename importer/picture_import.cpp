#include "importer/picture_import.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "durable/folders.h"
#include "durable/move.h"
#include "importer/output_folder/dates.h"
#include "importer/errors.h"
#include "importer/output_folder/file_names.h"
#include "importer/output_folder/files.h"
#include "record/decision.h"
#include "record/exif.h"
#include "record/fingerprint.h"
#include "record/import_record.h"
#include "record/sha256.h"

namespace zorv::importer {

namespace {

using record::Decision;
using record::Fingerprint;
using record::Outcome;

// The staged file goes whatever becomes of the picture (after a move it is no longer there).
struct StagedFile {
    explicit StagedFile(std::string path) : path(std::move(path)), guard(this->path, false) {}
    ~StagedFile() { unlink(path.c_str()); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    std::string path;
    RemovedBySignalHandler guard;
};

class Run {
public:
    Run(const std::string& folder, const std::vector<std::string>& names,
        const ImportOptions& options, const PictureSource& source, ImportEvents& events)
        : fFolder(folder),
          fNames(names),
          fFileNames(assignFileNames(names)),
          fOptions(options),
          fSource(source),
          fEvents(events) {}

    ImportSummary go(const std::vector<int>& numbers, ImportSummary* soFar) {
        checkIntoTemplate(fOptions.intoTemplate);
        openRecord();
        if (!fOptions.dryRun) {
            removeLeftovers(fFolder);
            fStaging = std::make_unique<StagingFolder>(fFolder);
        }
        size_t position = 0;
        try {
            for (int number : numbers) {
                Stop::check();
                picture(stepOf(number, ++position, numbers.size(), fNames),
                        fFileNames[static_cast<size_t>(number - 1)]);
            }
        } catch (const StopRequested&) {
            // A stop is no failure: the picture on the way was given up, not tried.
            endedEarly(numbers, position, PictureOutcome::Kind::NotTried);
            if (soFar != nullptr) *soFar = fSummary;
            throw;
        } catch (...) {
            endedEarly(numbers, position, PictureOutcome::Kind::Failed);
            if (soFar != nullptr) *soFar = fSummary;
            throw;
        }
        fEvents.importFinished(fSummary);
        return fSummary;
    }

private:
    std::string full(const std::string& name) const { return fFolder + "/" + name; }

    void openRecord() {
        if (fOptions.dryRun) {
            // Nothing is changed: a damaged record is only told of.
            const record::LoadResult loaded = record::LoadRecord(fFolder, &fRecord);
            if (loaded.status == record::LoadStatus::UnknownVersion ||
                loaded.status == record::LoadStatus::Unreadable)
                throw Failure(loaded.message + " Move it away to start a new record.");
            if (!loaded.message.empty())
                fEvents.importRecordNote(loaded.message +
                                         " An import would keep it aside and start a new one.");
        } else {
            const record::OpenResult opened = record::OpenRecord(fFolder, &fRecord);
            if (!opened.usable) throw Failure(opened.message);
            if (!opened.message.empty()) fEvents.importRecordNote(opened.message);
        }
        fRecord.ForgetMissing(fFolder);
    }

    Decision decide(const PictureStep& step, const std::string& wanted, bool exists,
                    const std::optional<Fingerprint>& print) const {
        record::PictureFacts facts;
        facts.readerName = step.name;
        facts.wantedName = wanted;
        facts.wantedExists = exists;
        facts.thumbnail = print;
        facts.force = fOptions.force;
        return record::Decide(facts, fRecord,
                              [&] { return record::ExifThumbnailFingerprint(full(wanted)); });
    }

    void picture(const PictureStep& step, const std::string& flat) {
        std::optional<Fingerprint> print;
        if (auto known = fOptions.thumbnailPrints.find(step.number);
            known != fOptions.thumbnailPrints.end())
            print = known->second;
        else if (Thumbnail thumb = fSource.thumbnail(step.number); thumb.bitmap)
            print = record::FingerprintOf(*thumb.bitmap);
        // With date folders the folder is known only once the picture is in: before, only the
        // record can tell that it was imported already.
        const bool dated = !fOptions.intoTemplate.empty();
        Decision decision =
            decide(step, dated ? std::string() : flat, !dated && pathTaken(full(flat)), print);
        if (decision.outcome == Outcome::AlreadyThere) {
            alreadyThere(step, decision.existingFile, print, nullptr);
            return;
        }
        if (fOptions.dryRun) {
            tellDry(step, flat, decision.outcome);
            return;
        }

        StagedFile staged(fStaging->path() + "/Image " + std::to_string(step.number));
        fSource.download(step, fStaging->path());
        if (!pathTaken(staged.path))
            throw Failure("Picture " + std::to_string(step.number) + " could not be written in " +
                          fFolder + ".");
        std::string problem;
        const std::optional<record::FileDigest> digest = record::DigestFile(staged.path, &problem);
        if (!digest) return failed(step, full(flat), problem);

        std::string target = flat;
        if (const std::optional<std::tm> taken = record::ExifDateTimeOriginal(staged.path)) {
            if (int error = setModificationTime(staged.path, *taken))
                return failed(step, full(flat), "cannot set its date: " + errnoText(error));
            if (dated) {
                const std::string subfolder = datedFolder(fOptions.intoTemplate, *taken);
                target = subfolder + "/" + flat;
                // Each new folder is on disk in its parent before a picture goes in.
                if (int error = durable::makeSubfolders(fFolder, subfolder, 0755))
                    return failed(
                        step, full(target),
                        "cannot make the folder " + full(subfolder) + ": " + errnoText(error));
            }
        }
        if (dated) {
            decision = decide(step, target, pathTaken(full(target)), print);
            if (decision.outcome == Outcome::AlreadyThere) {
                alreadyThere(step, decision.existingFile, print, &*digest);
                return;
            }
        }
        place(step, staged.path, target, decision.outcome, *digest, print);
    }

    void place(const PictureStep& step, const std::string& staged, const std::string& target,
               Outcome outcome, const record::FileDigest& digest,
               const std::optional<Fingerprint>& print) {
        if (outcome == Outcome::KeepBoth && sameBytes(step, target, digest, print)) return;
        std::string placed;
        if (outcome == Outcome::New || outcome == Outcome::Replace) {
            const int error = durable::moveIntoPlace(
                staged, full(target),
                outcome == Outcome::Replace ? durable::Existing::Replace : durable::Existing::Keep);
            if (error == EEXIST) {
                // Came while the picture was on its way: kept beside it unless it is this one.
                if (sameBytes(step, target, digest, print, SkipReason::AppearedMeanwhile)) return;
            } else if (error != 0) {
                return failed(step, full(target), errnoText(error));
            } else {
                placed = target;
            }
        }
        if (placed.empty()) {
            for (const std::string& name : record::FreeNameCandidates(fFolder, target, fRecord)) {
                const int error =
                    durable::moveIntoPlace(staged, full(name), durable::Existing::Keep);
                if (error == 0) {
                    placed = name;
                    break;
                }
                if (error != EEXIST) return failed(step, full(name), errnoText(error));
            }
            if (placed.empty())
                return failed(step, full(target), "no free name was found beside it");
        }
        // The new name on disk before zorv says saved.
        const int error = durable::syncFolder(durable::folderOf(full(placed)));
        remember(step, placed, digest, print);
        if (error != 0)
            return failed(step, full(placed),
                          "it is in place but could not be made durable: " + errnoText(error));
        if (placed == target) {
            fEvents.pictureSaved(step, full(placed));
            count(PictureOutcome::Kind::Saved, step, full(placed));
        } else {
            fEvents.pictureSavedUnderNewName(step, full(placed), full(target));
            count(PictureOutcome::Kind::SavedUnderNewName, step, full(placed));
        }
    }

    // Whether the downloaded picture is the file at `target` or one the record knows, byte for
    // byte; skipped if so.
    bool sameBytes(const PictureStep& step, const std::string& target,
                   const record::FileDigest& digest, const std::optional<Fingerprint>& print,
                   SkipReason reason = SkipReason::AlreadyThere) {
        std::string ignored;
        const std::optional<record::FileDigest> there = record::DigestFile(full(target), &ignored);
        std::string same;
        if (there && there->sha256 == digest.sha256)
            same = target;
        else if (const record::RecordEntry* entry = fRecord.FindSha256(digest.sha256))
            same = entry->fileName;
        if (same.empty()) return false;
        remember(step, same, digest, print);
        fEvents.pictureSkipped(step, full(same), reason);
        count(PictureOutcome::Kind::Skipped, step, full(same));
        return true;
    }

    // A skip for a picture found in the folder; the record learns what it did not know.
    void alreadyThere(const PictureStep& step, const std::string& file,
                      const std::optional<Fingerprint>& print, const record::FileDigest* digest) {
        const record::RecordEntry* known = fRecord.FindFile(file);
        if (!fOptions.dryRun && (known == nullptr || (!known->thumbnail && print))) {
            std::string ignored;
            std::optional<record::FileDigest> there =
                digest != nullptr ? std::optional<record::FileDigest>(*digest)
                                  : record::DigestFile(full(file), &ignored);
            if (there) remember(step, file, *there, print);
        }
        fEvents.pictureSkipped(step, full(file), SkipReason::AlreadyThere);
        count(PictureOutcome::Kind::Skipped, step, full(file));
    }

    void remember(const PictureStep& step, const std::string& file,
                  const record::FileDigest& digest, const std::optional<Fingerprint>& print) {
        if (fOptions.dryRun) return;
        record::RecordEntry entry;
        entry.readerName = step.name;
        entry.fileName = file;
        entry.size = digest.size;
        entry.sha256 = digest.sha256;
        entry.thumbnail = print;
        if (const record::RecordEntry* known = fRecord.FindFile(file);
            known != nullptr && *known == entry)
            return;
        if (!fRecord.Put(entry)) return;  // a reader's name too long to keep
        std::string error;
        if (!record::SaveRecord(fFolder, fRecord, &error)) fEvents.importRecordNote(error);
    }

    void tellDry(const PictureStep& step, const std::string& flat, Outcome outcome) {
        if (outcome == Outcome::New || outcome == Outcome::Replace) {
            // With date folders the date is in the picture, which a dry run does not fetch.
            const std::string path =
                fOptions.intoTemplate.empty() ? flat : fOptions.intoTemplate + "/" + flat;
            fEvents.pictureWouldBeSaved(step, full(path));
            count(PictureOutcome::Kind::Saved, step, full(path));
            return;
        }
        const std::vector<std::string> free = record::FreeNameCandidates(fFolder, flat, fRecord, 1);
        const std::string path = full(free.empty() ? flat : free.front());
        fEvents.pictureWouldBeSaved(step, path);
        count(PictureOutcome::Kind::SavedUnderNewName, step, path);
    }

    void failed(const PictureStep& step, const std::string& path, const std::string& reason) {
        fEvents.pictureFailed(step, path, reason);
        count(PictureOutcome::Kind::Failed, step, path);
    }

    void count(PictureOutcome::Kind kind, const PictureStep& step, const std::string& path) {
        fSummary.pictures.push_back(PictureOutcome{kind, step.number, step.name, path});
        switch (kind) {
            case PictureOutcome::Kind::Saved:
                ++fSummary.saved;
                break;
            case PictureOutcome::Kind::Skipped:
                ++fSummary.skipped;
                break;
            case PictureOutcome::Kind::Failed:
                ++fSummary.failed;
                break;
            case PictureOutcome::Kind::SavedUnderNewName:
                ++fSummary.renamed;
                break;
            case PictureOutcome::Kind::NotTried:
                ++fSummary.notTried;
                break;
        }
    }

    // An import that ends early still tells what became of each picture: the one on the way
    // as `onTheWay` says, the rest were not tried.
    void endedEarly(const std::vector<int>& numbers, size_t position,
                    PictureOutcome::Kind onTheWay) {
        for (size_t i = fSummary.pictures.size(); i < numbers.size(); ++i) {
            count(i + 1 == position ? onTheWay : PictureOutcome::Kind::NotTried,
                  stepOf(numbers[i], i + 1, numbers.size(), fNames), "");
        }
        fEvents.importFinished(fSummary);
    }

    const std::string fFolder;
    const std::vector<std::string>& fNames;
    const std::vector<std::string> fFileNames;
    const ImportOptions& fOptions;
    const PictureSource& fSource;
    ImportEvents& fEvents;
    record::ImportRecord fRecord;
    std::unique_ptr<StagingFolder> fStaging;
    ImportSummary fSummary;
};

}  // namespace

PictureStep stepOf(int number, size_t position, size_t total,
                   const std::vector<std::string>& names) {
    PictureStep step;
    step.number = number;
    step.position = position;
    step.total = total;
    step.name = names[static_cast<size_t>(number - 1)];
    return step;
}

ImportSummary importInto(const std::string& folder, const std::vector<int>& numbers,
                         const std::vector<std::string>& names, const ImportOptions& options,
                         const PictureSource& source, ImportEvents& events, ImportSummary* soFar) {
    return Run(folder, names, options, source, events).go(numbers, soFar);
}

}  // namespace zorv::importer
