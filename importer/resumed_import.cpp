#include "importer/resumed_import.h"

#include <utility>

#include "importer/sentences.h"
#include "importer/session/stop.h"
#include "record/decision.h"
#include "record/import_record.h"

namespace zorv::importer {

namespace {

// A backup folder's copies over the legs; the first failure holds, as the folder was left out
// from then on in that leg.
void addBackups(std::vector<BackupSummary>& into, const std::vector<BackupSummary>& leg) {
    for (const BackupSummary& backup : leg) {
        BackupSummary* same = nullptr;
        for (BackupSummary& kept : into)
            if (kept.folder == backup.folder) same = &kept;
        if (same == nullptr) {
            into.push_back(backup);
            continue;
        }
        same->copies += backup.copies;
        if (same->failure.empty()) same->failure = backup.failure;
    }
}

// The pictures of a lost leg from the one on its way on: after those it settled, the one cut
// in the middle (counted failed), then those not tried.
size_t firstLeft(const ImportSummary& leg) {
    size_t first = leg.pictures.size();
    while (first > 0 && leg.pictures[first - 1].kind == PictureOutcome::Kind::NotTried) --first;
    if (first > 0 && leg.pictures[first - 1].kind == PictureOutcome::Kind::Failed &&
        leg.pictures[first - 1].path.empty())
        --first;
    return first;
}

}  // namespace

void ImportLegs::lost(const ImportSummary& leg) {
    const size_t first = firstLeft(leg);
    for (size_t i = 0; i < first; ++i) settled.add(leg.pictures[i]);
    left.clear();
    fLostTail.clear();
    for (size_t i = first; i < leg.pictures.size(); ++i) {
        left.push_back(leg.pictures[i].number);
        fLostTail.push_back(leg.pictures[i]);
    }
    addBackups(settled.backups, leg.backups);
}

ImportSummary ImportLegs::with(const ImportSummary& last) const {
    ImportSummary whole = settled;
    for (const PictureOutcome& outcome : last.pictures) whole.add(outcome);
    addBackups(whole.backups, last.backups);
    return whole;
}

ImportSummary ImportLegs::endedLost(bool stopped) const {
    ImportSummary whole = settled;
    for (PictureOutcome outcome : fLostTail) {
        // A stop is no failure: the picture that was cut was given up, not tried.
        if (stopped) outcome.kind = PictureOutcome::Kind::NotTried;
        whole.add(outcome);
    }
    return whole;
}

namespace {

// Waits for the reader lost as `lost` says, and opens a new session on it with the same stick;
// throws as importWithWaits tells.
class Reopening {
public:
    Reopening(std::unique_ptr<ImportSession>& session, ImportEvents& events,
              const std::string& folder, const std::vector<std::string>& names, size_t total,
              const ImportLegs& legs, const ResumeOptions& resume)
        : fSession(session),
          fEvents(events),
          fFolder(folder),
          fNames(names),
          fTotal(total),
          fLegs(legs),
          fResume(resume),
          fWait(resume.wait) {}

    void after(ReaderLost lost) {
        for (;;) {
            if (lost.device().empty()) give(lost);
            std::optional<double> limit;
            if (fResume.wait.limit)
                limit = std::chrono::duration<double>(*fResume.wait.limit).count();
            // Told before the close, which takes long for a reader gone quiet.
            fEvents.readerWaiting(lost.device(), lost.what(), limit);
            endLostSession();
            const ReaderWaitResult waited = waitForReader(lost.device(), fWait);
            if (waited.kind == ReaderWaitResult::Kind::Stopped) stopped();
            if (waited.kind == ReaderWaitResult::Kind::TimedOut) give(lost);
            try {
                reopen();
                fEvents.readerBack(lost.device(), fLegs.left.size());
                return;
            } catch (const ReaderLost& again) {
                lost = again;
            } catch (const StopRequested&) {
                // Without the earlier pictures the new session's sentence would not count them.
                if (!fContinued) stopped();
                fEvents.importFinished(fLegs.endedLost(true));
                throw;
            } catch (const CommandError&) {
                fEvents.importFinished(fLegs.endedLost(false));
                throw;
            }
        }
    }

private:
    // Keeps what a stop would say of the work, then ends the session: the next one loads the
    // plugin anew.
    void endLostSession() {
        if (!fSession) return;
        fWait.firstBps = fSession->settings().bps();
        // Not the normal close: its exchanges would each wait out a reader gone quiet (half a
        // minute in all), and the wait's probe sets the reader back to its start speed anyway.
        fSession->abandon();
        fStopSentence = fSession->stopSentence();
        fSession.reset();
    }

    void reopen() {
        fContinued = false;
        fSession = std::make_unique<ImportSession>(fResume.session, fEvents);
        fSession->continues(fLegs.settled, fTotal);
        fContinued = true;
        const std::vector<std::string> now = fSession->pictureNames(fSession->countPictures());
        std::string changed = stickChangedSentence(fNames, now, StickChangedAfter::Import);
        if (changed.empty()) changed = pictureSwapped();
        if (changed.empty()) return;
        fEvents.importFinished(fLegs.endedLost(false));
        throw StickChanged(changed, now);
    }

    // Another stick can have the same names (a camera numbers every stick's pictures alike):
    // the last picture settled in the folder whose fingerprint the record holds is asked for
    // its thumbnail again, and the two compared. Nothing to compare with (nothing saved yet,
    // a thumbnail too flat to tell) is no difference.
    std::string pictureSwapped() {
        record::ImportRecord record;
        record::loadRecord(fFolder, &record);  // empty unless a whole record of ours
        const std::string prefix = fFolder + "/";
        const std::vector<PictureOutcome>& settled = fLegs.settled.pictures;
        // The last one the record has a fingerprint of: one whose fingerprint was still to
        // come from the reader when it was lost has none.
        for (auto outcome = settled.rbegin(); outcome != settled.rend(); ++outcome) {
            if (outcome->kind == PictureOutcome::Kind::Failed ||
                outcome->kind == PictureOutcome::Kind::NotTried ||
                outcome->path.compare(0, prefix.size(), prefix) != 0)
                continue;
            const record::RecordEntry* entry = record.findFile(outcome->path.substr(prefix.size()));
            if (entry == nullptr || !entry->thumbnail) continue;
            const ThumbnailImage now = fSession->thumbnail(outcome->number);
            if (!now.fingerprint || record::sameAsRecorded(*entry, now.fingerprint)) return {};
            return stickSwappedSentence(outcome->number, outcome->name);
        }
        return {};
    }

    [[noreturn]] void stopped() {
        fEvents.importFinished(fLegs.endedLost(true));
        throw StopRequested(fStopSentence);
    }

    // The wait is over without a reader: the import ends as the loss ended it.
    [[noreturn]] void give(const ReaderLost& lost) {
        fEvents.importFinished(fLegs.endedLost(false));
        throw lost;
    }

    std::unique_ptr<ImportSession>& fSession;
    ImportEvents& fEvents;
    const std::string& fFolder;
    const std::vector<std::string>& fNames;
    const size_t fTotal;
    const ImportLegs& fLegs;
    const ResumeOptions& fResume;
    ReaderWaitOptions fWait;
    std::string fStopSentence;
    bool fContinued = false;
};

}  // namespace

ImportSummary importWithWaits(std::unique_ptr<ImportSession>& session, ImportEvents& events,
                              const std::string& folder, const std::vector<int>& numbers,
                              const std::vector<std::string>& names, const ImportOptions& options,
                              const ResumeOptions& resume) {
    // Between the sessions too a signal asks for a stop, rather than ending the process.
    const StopScope stopScope;
    ImportLegs legs;
    legs.left = numbers;
    ImportOptions legOptions = options;
    legOptions.leg = ImportOptions::Leg{0, numbers.size()};
    for (;;) {
        legOptions.leg->before = legs.settled.pictures.size();
        std::optional<ReaderLost> lost;
        try {
            const ImportSummary whole =
                legs.with(session->importPictures(folder, legs.left, names, legOptions));
            events.importFinished(whole);
            return whole;
        } catch (const ReaderLost& error) {
            lost = error;
        } catch (const CommandError&) {
            events.importFinished(legs.with(session->lastImport()));
            throw;
        }
        legs.lost(session->lastImport());
        Reopening(session, events, folder, names, numbers.size(), legs, resume).after(*lost);
    }
}

}  // namespace zorv::importer
