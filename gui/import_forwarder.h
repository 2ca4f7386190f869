// The importer's events as the import window's: one at a time (they come from the worker, the
// progress, the diagnostics and a timer thread), with the running counts of an import. An
// import may run in rounds, one a session: when the reader is lost on the way, the pictures
// not yet done go on in the next session, and the counts, the bar and the rate carry on as
// one import.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "import_backend.h"
#include "importer/events.h"

namespace zorv::gui {

class Forwarder : public importer::ImportEvents {
public:
    Forwarder(gui::ImportEvents& window, bool verbose) : fWindow(window), fVerbose(verbose) {}

    template <typename Call>
    void tell(Call call) {
        std::lock_guard<std::mutex> guard(fLock);
        call(fWindow);
    }

    // A new import of `total` pictures: counts from nothing, the rate from now.
    void beginImport(size_t total);
    // The round of `round` ended early with the reader lost: what was done stays counted,
    // the rest (the picture cut mid-way among them) is not tried until the next round, which
    // takes the returned numbers, in order.
    std::vector<int> carryOver(const std::vector<int>& round);
    // The time the import waited for the reader is left out of its rate and its time.
    void waited(std::chrono::steady_clock::duration wait);
    // The import's counts so far, of every round.
    ImportSummary summary();

    void diagnostic(const std::string& text) override;
    void greeting(int attempt, int attempts, const std::string& port, uint32_t startBps) override;
    void notice(const std::string& sentence) override;
    void closeIsSlow(const std::string& where) override;
    void importRecordNote(const std::string& sentence) override { notice(sentence); }

    bool wantsProgress() const override { return true; }
    void pictureStarted(const importer::PictureStep& step) override { report(step, {}); }
    void pictureProgress(const importer::PictureStep& step,
                         const importer::TransferProgress& progress) override {
        report(step, progress);
    }
    void pictureSaved(const importer::PictureStep& step, const std::string& path) override {
        saved(step, path, Outcome::Kind::Saved);
    }
    void pictureSavedUnderNewName(const importer::PictureStep& step, const std::string& path,
                                  const std::string&) override {
        saved(step, path, Outcome::Kind::SavedUnderNewName);
    }
    void pictureSkipped(const importer::PictureStep& step, const std::string& path,
                        importer::SkipReason) override {
        done(step, path, Outcome::Kind::Skipped, "");
    }
    void pictureFailed(const importer::PictureStep& step, const std::string& path,
                       const std::string& reason) override;
    // The importer's counts of a round, also of one that a stop or a lost reader ended.
    void importFinished(const importer::ImportSummary& summary) override;

private:
    using Outcome = importer::PictureOutcome;
    using Clock = std::chrono::steady_clock;

    void saved(const importer::PictureStep& step, const std::string& path, Outcome::Kind kind);
    void done(const importer::PictureStep& step, const std::string& path, Outcome::Kind kind,
              const std::string& problem);
    void report(const importer::PictureStep& step, const importer::TransferProgress& progress);

    gui::ImportEvents& fWindow;
    const bool fVerbose;
    std::mutex fLock;
    ImportSummary fSummary;
    ImportProgress fProgress;
    uint64_t fDoneBytes = 0;  // of the pictures saved in this import
    uint64_t fCameBytes = 0;  // of the pictures that came whole in this import
    Clock::time_point fStart;
    // Of the rounds before this one: what became of the pictures done; where this round's
    // pictures stand in the whole import.
    importer::ImportSummary fCarried;
    importer::ImportSummary fRound;  // as the importer told this round's end
    std::set<int> fDone;             // told done in this import: saved, skipped or failed
    size_t fTotal = 0;
    size_t fOffset = 0;
};

}  // namespace zorv::gui
