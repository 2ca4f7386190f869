#include "console_events.h"

#include "diagnostics.h"

namespace zorv::cli {

namespace {

using importer::bytesText;

std::string pictureLabel(const importer::PictureStep& step) {
    return "Picture " + std::to_string(step.position) + " of " + std::to_string(step.total);
}

}  // namespace

void printListing(Console& console, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        console.result(std::to_string(i + 1) + "\t" + printable(names[i]));
}

ConsoleEvents::ConsoleEvents(Console& console, bool verbose, bool announceFirstGreeting)
    : fConsole(console), fVerbose(verbose), fAnnounceFirstGreeting(announceFirstGreeting) {}

void ConsoleEvents::diagnostic(const std::string& text) {
    if (fVerbose) fConsole.message(printable(importer::trimmed(text)));
}

void ConsoleEvents::greeting(int attempt, int attempts, const std::string& port,
                             uint32_t startBps) {
    if (attempt > 0 || fAnnounceFirstGreeting)
        fConsole.message(importer::greetingSentence(attempt, attempts, port, startBps));
}

void ConsoleEvents::closeIsSlow(const std::string& where) {
    fConsole.message("The reader on " + where +
                     " is slow to answer while the session closes; this can take a few minutes "
                     "(Ctrl-C ends zorv at once).");
}

void ConsoleEvents::thumbnailStarted(const importer::PictureStep& step) {
    // The picture's number, not its place in the run, as zorv has always shown it.
    fConsole.status("Thumbnail " + std::to_string(step.number) + " of " +
                    std::to_string(step.total) + " ...");
}

void ConsoleEvents::thumbnailSaved(const importer::PictureStep&, const BBitmap&,
                                   const std::string& path) {
    fConsole.clearStatus();
    fConsole.result(path);
}

void ConsoleEvents::thumbnailUndecodable(const importer::PictureStep& step) {
    fConsole.clearStatus();
    fConsole.message("zorv: the thumbnail of picture " + std::to_string(step.number) + " (" +
                     printable(step.name) + ") could not be decoded, so it was skipped.");
}

void ConsoleEvents::contactSheetSaved(const std::string& path) {
    fConsole.result(path);
}

bool ConsoleEvents::wantsProgress() const {
    return fConsole.statusLines();
}

void ConsoleEvents::pictureStarted(const importer::PictureStep& step) {
    fConsole.status(pictureLabel(step) + " ...");
}

void ConsoleEvents::pictureTransferEnded(const importer::PictureStep&) {
    fConsole.clearStatus();
}

void ConsoleEvents::pictureProgress(const importer::PictureStep& step,
                                    const importer::TransferProgress& progress) {
    const double bytes = static_cast<double>(progress.bytes);
    std::string line = pictureLabel(step) + ": " + bytesText(bytes);
    if (progress.seconds > 0.2) line += ", " + bytesText(bytes / progress.seconds) + "/s";
    fConsole.status(line);
}

void ConsoleEvents::pictureSaved(const importer::PictureStep&, const std::string& path) {
    fConsole.result(path);
}

void ConsoleEvents::pictureSkipped(const importer::PictureStep& step, const std::string& path,
                                   importer::SkipReason reason) {
    fConsole.message("zorv: skipped picture " + std::to_string(step.number) + ": " + path +
                     (reason == importer::SkipReason::AlreadyThere
                          ? " already exists"
                          : " appeared while it was downloaded") +
                     " (--force replaces it).");
}

void ConsoleEvents::pictureFailed(const importer::PictureStep& step, const std::string& path,
                                  const std::string& reason) {
    fConsole.message("zorv: cannot save picture " + std::to_string(step.number) + " as " + path +
                     ": " + reason + ".");
}

void ConsoleEvents::importFinished(const importer::ImportSummary& summary) {
    fConsole.message(importer::summarySentence(summary));
}

}  // namespace zorv::cli
