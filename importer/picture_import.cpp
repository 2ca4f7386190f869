#include "importer/picture_import.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "host_interface/host_contract.h"
#include "importer/beside_the_line.h"
#include "importer/errors.h"
#include "importer/output_folder/dates.h"
#include "importer/output_folder/file_names.h"
#include "importer/output_folder/files.h"
#include "importer/options.h"
#include "importer/session/stop.h"
#include "importer/output_folder/name_template.h"
#include "importer/output_folder/picture_placing.h"
#include "record/exif.h"

namespace zorv::importer {

namespace {

using record::Decision;
using record::Outcome;

// The record's fingerprint of a downloaded picture, found beside the line: from the file's own
// EXIF thumbnail, or, where it has none (or a damaged, flat or huge one), from the reader's,
// which only the line thread may ask for. It asks between two pictures, never in the middle
// of one: the job that needs it waits, and the pictures after it wait behind it.
class DeferredPrints {
public:
    // A job that may ask: alive until it has its fingerprint or is dropped unrun. The line
    // thread makes it.
    class Pending {
    public:
        explicit Pending(DeferredPrints& prints) : fPrints(prints) {
            std::lock_guard<std::mutex> guard(fPrints.fLock);
            ++fPrints.fPending;
        }
        ~Pending() {
            {
                std::lock_guard<std::mutex> guard(fPrints.fLock);
                --fPrints.fPending;
            }
            fPrints.fAsked.notify_all();
        }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;

    private:
        DeferredPrints& fPrints;
    };

    // Beside the line; the reader's only with `askReader` (for a job with a Pending). None
    // when neither could tell, or the run ended before the reader was asked (the picture is
    // kept all the same).
    PicturePrint of(int number, const std::string& file, bool askReader) {
        PicturePrint print;
        print.print = record::exifThumbnailFingerprint(file);
        print.fromFile = print.print.has_value();
        if (print.print || !askReader) return print;
        std::unique_lock<std::mutex> lock(fLock);
        if (fGaveUp) return print;
        fWanted.push_back(number);
        fAsked.notify_all();
        fAnswered.wait(lock, [&] { return fGaveUp || fAnswers.count(number) != 0; });
        if (const auto answer = fAnswers.find(number); answer != fAnswers.end()) {
            print.print = answer->second;
            fAnswers.erase(answer);
        }
        return print;
    }

    // The line thread, between two pictures: asks the reader for the thumbnails wanted so far.
    // With `all`, until no job is left that may still want one.
    void serve(const PictureSource& source, bool all) {
        std::unique_lock<std::mutex> lock(fLock);
        for (;;) {
            if (all) fAsked.wait(lock, [this] { return !fWanted.empty() || fPending == 0; });
            if (fWanted.empty()) return;
            const int number = fWanted.front();
            fWanted.pop_front();
            lock.unlock();
            const std::optional<record::Fingerprint> print = source.thumbnail(number);
            lock.lock();
            fAnswers[number] = print;
            fAnswered.notify_all();
        }
    }

    // When the run ends: whoever waits, and whoever would ask, goes on without the reader's.
    void giveUp() {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fGaveUp = true;
        }
        fAnswered.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fAsked;     // the line thread waits here
    std::condition_variable fAnswered;  // the jobs wait here
    std::deque<int> fWanted;
    std::map<int, std::optional<record::Fingerprint>> fAnswers;
    int fPending = 0;
    bool fGaveUp = false;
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
          fEvents(events),
          fPlacing(folder, options, events) {}

    ImportSummary go(const std::vector<int>& numbers, ImportSummary* soFar) {
        checkIntoTemplate(fOptions.intoTemplate);
        checkNameTemplate(fOptions.nameTemplate);
        fPlacing.openRecord();
        std::unique_ptr<StagingFolder> staging;
        if (!fOptions.dryRun) {
            removeLeftovers(fFolder);
            staging = std::make_unique<StagingFolder>(fFolder);
        }
        // Goes before the staging folder: its jobs hold staged files.
        BesideTheLine beside;
        // However the run ends, no job waits for a thumbnail before the jobs are waited for.
        struct GiveUp {
            DeferredPrints& prints;
            ~GiveUp() { prints.giveUp(); }
        } giveUp{fDeferred};
        size_t position = 0;
        try {
            for (int number : numbers) {
                Stop::check();
                beside.check();
                fDeferred.serve(fSource, false);
                ++position;
                picture(step(numbers, position - 1), fFileNames[static_cast<size_t>(number - 1)],
                        staging.get(), beside);
            }
            fDeferred.serve(fSource, true);
            if (fSource.readerDone) fSource.readerDone();
            beside.finish();
        } catch (const StopRequested&) {
            // A stop is no failure: the picture on the way was given up, not tried.
            endedEarly(beside, numbers, position, PictureOutcome::Kind::NotTried, soFar);
            throw;
        } catch (...) {
            endedEarly(beside, numbers, position, PictureOutcome::Kind::Failed, soFar);
            throw;
        }
        if (!fOptions.leg) fEvents.importFinished(fPlacing.summary());
        return fPlacing.summary();
    }

private:
    // The step of numbers[index], counted on after the earlier legs of the import.
    PictureStep step(const std::vector<int>& numbers, size_t index) const {
        const size_t before = fOptions.leg ? fOptions.leg->before : 0;
        const size_t total = fOptions.leg ? fOptions.leg->total : numbers.size();
        return stepOf(numbers[index], before + index + 1, total, fNames);
    }

    std::string full(const std::string& name) const { return fFolder + "/" + name; }

    void picture(const PictureStep& step, const std::string& flat, StagingFolder* staging,
                 BesideTheLine& beside) {
        PicturePrint print;
        bool asked = false;
        if (const auto known = fOptions.thumbnailPrints.find(step.number);
            known != fOptions.thumbnailPrints.end()) {
            print.print = known->second;
            asked = true;
        }
        // With date folders or names from a template the file is known only once the picture
        // is in: before, only the record can tell that it was imported already.
        const bool dated = !fOptions.intoTemplate.empty() || !fOptions.nameTemplate.empty();
        const bool taken = !dated && pathTaken(full(flat));
        if (!asked && !fOptions.force && (taken || fPlacing.knowsReaderName(step.name))) {
            print.print = fSource.thumbnail(step.number);
            asked = true;
        }
        const Decision decision = fPlacing.decide(step, dated ? std::string() : flat, taken, print);
        if (decision.outcome == Outcome::DeletedSince) {
            const std::string file = decision.existingFile;
            beside.add([this, step, file] { fPlacing.deletedSince(step, file); });
            return;
        }
        if (decision.outcome == Outcome::AlreadyThere) {
            const std::string file = decision.existingFile;
            beside.add([this, step, file, print] { fPlacing.alreadyThere(step, file, print); });
            return;
        }
        if (fOptions.dryRun) {
            beside.add(
                [this, step, flat, decision] { fPlacing.tellDry(step, flat, decision.outcome); });
            return;
        }

        DownloadedPicture picture{step,
                                  std::make_shared<StagedFile>(staging->path() + "/" +
                                                               contract::pictureLeaf(step.number)),
                                  flat, decision.outcome, print};
        fSource.download(step, staging->path());
        if (!pathTaken(picture.staged->path))
            throw failure("Picture " + std::to_string(step.number) + " could not be written in " +
                          fFolder + ".");
        if (picture.print.print) {
            beside.add([this, picture] { place(picture); });
            return;
        }
        // The file's own thumbnail, most likely the very one the reader would send; the
        // reader's where it has none, unless it was asked for already.
        std::shared_ptr<DeferredPrints::Pending> pending;
        if (!asked) pending = std::make_shared<DeferredPrints::Pending>(fDeferred);
        beside.add([this, picture, pending]() mutable {
            picture.print =
                fDeferred.of(picture.step.number, picture.staged->path, pending != nullptr);
            pending.reset();  // the run's end waits for no placing
            place(picture);
        });
    }

    // Beside the line: what became of the picture is told after its transfer's end.
    void place(const DownloadedPicture& picture) {
        if (fSource.transferTold) fSource.transferTold(picture.step);
        fPlacing.place(picture);
    }

    // An import that ends early still tells what became of each picture: those that are in
    // are put in place all the same, the one on the way as `onTheWay` says, the rest were not
    // tried.
    void endedEarly(BesideTheLine& beside, const std::vector<int>& numbers, size_t position,
                    PictureOutcome::Kind onTheWay, ImportSummary* soFar) {
        fDeferred.giveUp();
        try {
            beside.finish();
        } catch (...) {
            // What ended the run is told, not what a job threw after it.
        }
        for (size_t i = fPlacing.summary().pictures.size(); i < numbers.size(); ++i)
            fPlacing.count(i + 1 == position ? onTheWay : PictureOutcome::Kind::NotTried,
                           step(numbers, i), "");
        if (!fOptions.leg) fEvents.importFinished(fPlacing.summary());
        if (soFar != nullptr) *soFar = fPlacing.summary();
    }

    const std::string fFolder;
    const std::vector<std::string>& fNames;
    const std::vector<std::string> fFileNames;
    const ImportOptions& fOptions;
    const PictureSource& fSource;
    ImportEvents& fEvents;
    PicturePlacing fPlacing;
    DeferredPrints fDeferred;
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
