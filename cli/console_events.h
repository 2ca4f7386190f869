// The importer's events as zorv's lines: results on stdout, messages and the status line on
// stderr, worded as the command line has always worded them.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "events.h"
#include "wording.h"

namespace zorv::cli {

class ConsoleEvents : public importer::ImportEvents {
public:
    // `verbose`: every diagnostic on stderr. `announceFirstGreeting`: tell the first greeting
    // too, not only the repeats.
    ConsoleEvents(Console& console, bool verbose, bool announceFirstGreeting = false);

    void diagnostic(const std::string& text) override;
    void greeting(int attempt, int attempts, const std::string& port, uint32_t startBps) override;
    void closeIsSlow(const std::string& where) override;

    void thumbnailStarted(const importer::PictureStep& step) override;
    void thumbnailSaved(const importer::PictureStep& step, const BBitmap& bitmap,
                        const std::string& path) override;
    void thumbnailUndecodable(const importer::PictureStep& step) override;
    void contactSheetSaved(const std::string& path) override;

    bool wantsProgress() const override;
    void pictureStarted(const importer::PictureStep& step) override;
    void pictureTransferEnded(const importer::PictureStep& step) override;
    void pictureProgress(const importer::PictureStep& step,
                         const importer::TransferProgress& progress) override;
    void pictureSaved(const importer::PictureStep& step, const std::string& path) override;
    void pictureSkipped(const importer::PictureStep& step, const std::string& path,
                        importer::SkipReason reason) override;
    void pictureFailed(const importer::PictureStep& step, const std::string& path,
                       const std::string& reason) override;
    void importFinished(const importer::ImportSummary& summary) override;

private:
    Console& fConsole;
    bool fVerbose;
    bool fAnnounceFirstGreeting;
};

using importer::countText;
// One line per picture: its number, a tab, its name.
void printListing(Console& console, const std::vector<std::string>& names);

}  // namespace zorv::cli
