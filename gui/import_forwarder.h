// The importer's events as the import window's: one at a time (they come from the worker, the
// progress, the diagnostics and a timer thread), with the running counts of an import, which
// carry on over the sessions of an import that outlasts a lost reader.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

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

    // A new import: counts from nothing, the rate from now.
    void beginImport();
    // The import's counts so far.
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
    // The importer's counts, also of an import that a stop ended.
    void importFinished(const importer::ImportSummary& summary) override;
    // The time the import waits for a lost reader is left out of its rate and its time.
    void readerWaiting(const std::string& device, const std::string& why,
                       std::optional<double> limitSeconds) override;
    void readerBack(const std::string& device, size_t left) override;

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
    Clock::time_point fWaitStart;  // of the wait for a lost reader
};

}  // namespace zorv::gui
