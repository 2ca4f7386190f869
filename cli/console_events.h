// The importer's events as zorv's lines: results on stdout (text, or JSON objects with
// --json), messages and the status line on stderr.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "importer/events.h"
#include "importer/import.h"
#include "importer/sentences.h"

namespace zorv::cli {

class ConsoleEvents : public importer::ImportEvents {
public:
    // `verbose`: every diagnostic on stderr. `announceFirstGreeting`: tell the first greeting
    // too, not only the repeats.
    ConsoleEvents(Console& console, bool verbose, bool announceFirstGreeting = false);
    // Verbose, quiet and JSON as the options say.
    ConsoleEvents(Console& console, const GlobalOptions& options,
                  bool announceFirstGreeting = false);

    void diagnostic(const std::string& text) override;
    void greeting(int attempt, int attempts, const std::string& port, uint32_t startBps) override;
    void closeIsSlow(const std::string& where) override;
    void notice(const std::string& sentence) override;

    void thumbnailStarted(const importer::PictureStep& step) override;
    void thumbnailSaved(const importer::PictureStep& step, const std::string& path) override;
    void thumbnailUndecodable(const importer::PictureStep& step) override;
    void thumbnailSkipped(const importer::PictureStep& step, const std::string& path) override;
    void contactSheetSaved(const std::string& path) override;
    void contactSheetSkipped(const std::string& path) override;

    bool wantsProgress() const override;
    void pictureStarted(const importer::PictureStep& step) override;
    void pictureTransferEnded(const importer::PictureStep& step) override;
    void pictureProgress(const importer::PictureStep& step,
                         const importer::TransferProgress& progress) override;
    void pictureSaved(const importer::PictureStep& step, const std::string& path) override;
    void pictureSavedUnderNewName(const importer::PictureStep& step, const std::string& path,
                                  const std::string& taken) override;
    void pictureWouldBeSaved(const importer::PictureStep& step, const std::string& path) override;
    void pictureWouldBeSavedByDate(const importer::PictureStep& step,
                                   const importer::DatedPlace& place) override;
    void importRecordNote(const std::string& sentence) override;
    void pictureSkipped(const importer::PictureStep& step, const std::string& path,
                        importer::SkipReason reason) override;
    void pictureFailed(const importer::PictureStep& step, const std::string& path,
                       const std::string& reason) override;
    void importFinished(const importer::ImportSummary& summary) override;
    void readerWaiting(const std::string& device, const std::string& why,
                       std::optional<double> limitSeconds) override;
    void readerBack(const std::string& device, size_t left) override;

    // After an import (also one that ended early): the summary line on stderr, or the summary
    // object with --json. Nothing when no import finished.
    void printSummary(bool dryRun);
    // The summary importFinished gave, when one came.
    const importer::ImportSummary* summary() const { return fFinished ? &fSummary : nullptr; }

    // A result: the path as a line, or a JSON object of the picture with `outcome`.
    void pictureResult(const importer::PictureStep& step, const std::string& path,
                       const char* outcome, bool asText);

private:
    void note(const std::string& line);

    Console& fConsole;
    bool fVerbose;
    bool fQuiet = false;
    bool fJson = false;
    bool fAnnounceFirstGreeting;
    std::chrono::steady_clock::time_point fStart;
    bool fStarted = false;
    uint64_t fBytes = 0;  // of the pictures saved
    double fSeconds = 0;  // from the first transfer to the end
    bool fFinished = false;
    importer::ImportSummary fSummary;
};

// The latency timer of the session's USB serial adapter, and what it costs, on stderr; nothing
// for a port without one.
void tellAdapter(Console& console, const importer::ImportSession& session);
using importer::bytesText;
using importer::countText;
using importer::elapsedText;
// One line per picture: its number, a tab, its name (one JSON object each with --json).
void printListing(Console& console, const std::vector<std::string>& names, bool json = false);

}  // namespace zorv::cli
