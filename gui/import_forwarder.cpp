/*
 * Each importer callback is turned into a call on the window, made while fLock is held; the same
 * lock guards the running totals. The mutex is not recursive, so a window handler must not call
 * back into this object, and code here must release the lock before going through tell().
 * beginImport() has to run before an import's events, since rates and times count from the start
 * it sets. importFinished() tells the window nothing: it stores the result for summary() to hand
 * out.
 */
#include "import_forwarder.h"

#include <sys/stat.h>

#include <cstdio>

#include "importer/errors.h"
#include "importer/sentences.h"
#include "importer/translation.h"

namespace zorv::gui {

namespace {

using importer::fill;
using importer::tr;

uint64_t fileSize(const std::string& path) {
    struct stat info {};
    // A file that cannot be examined counts as 0 bytes; its picture is still reported.
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// One of the importer's sentences on its own: capital first letter and a full stop.
std::string asSentence(std::string text) {
    // Only a plain a to z is raised, so text opening with a digit or a non-ASCII letter stays as
    // it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return fill(tr("{1}."), {text});
}

}  // namespace

void Forwarder::beginImport() {
    std::lock_guard<std::mutex> guard(fLock);
    fSummary = ImportSummary{};
    fProgress = ImportProgress{};
    fDoneBytes = 0;
    fCameBytes = 0;
    fStart = Clock::now();
}

ImportSummary Forwarder::summary() {
    std::lock_guard<std::mutex> guard(fLock);
    return fSummary;
}

void Forwarder::diagnostic(const std::string& text) {
    if (fVerbose)
        std::fprintf(stderr, "%s\n", importer::printable(importer::trimmed(text)).c_str());
}

void Forwarder::greeting(int attempt, int attempts, const std::string& port, uint32_t startBps) {
    tell([&](gui::ImportEvents& e) {
        e.status(importer::greetingSentence(attempt, attempts, port, startBps));
    });
}

void Forwarder::notice(const std::string& sentence) {
    tell([&](gui::ImportEvents& e) { e.status(sentence); });
}

void Forwarder::closeIsSlow(const std::string& where) {
    tell([&](gui::ImportEvents& e) {
        e.status(fill(tr("{1}."), {importer::closeIsSlowSentence(where)}));
    });
}

void Forwarder::pictureFailed(const importer::PictureStep& step, const std::string& path,
                              const std::string& reason) {
    done(step, path, Outcome::Kind::Failed,
         asSentence(importer::failedSentence(step.number, path, reason)));
}

void Forwarder::importFinished(const importer::ImportSummary& summary) {
    std::lock_guard<std::mutex> guard(fLock);
    fSummary.counts = summary;
    fSummary.seconds = std::chrono::duration<double>(Clock::now() - fStart).count();
    fSummary.bytes = fDoneBytes;
}

void Forwarder::readerWaiting(const std::string& device, const std::string& why,
                              std::optional<double>) {
    std::lock_guard<std::mutex> guard(fLock);
    fWaitStart = Clock::now();
    fWindow.waitingForReader(why, device);
}

void Forwarder::readerBack(const std::string& device, size_t left) {
    std::lock_guard<std::mutex> guard(fLock);
    // Moving the start forward by the wait removes it from later rates: start at 10 s, wait from
    // 30 to 50, and the start becomes 30, so at 60 s the import has run 30 s.
    fStart += Clock::now() - fWaitStart;
    fWindow.readerBack(device, left);
}

void Forwarder::saved(const importer::PictureStep& step, const std::string& path,
                      Outcome::Kind kind) {
    // Told once the picture is in place, maybe while the next one comes: the bar stays
    // with that one.
    const uint64_t size = fileSize(path);
    {
        // The lock ends with this block because done() takes it again through tell(); holding it
        // across that call would deadlock.
        std::lock_guard<std::mutex> guard(fLock);
        fDoneBytes += size;
    }
    done(step, path, kind, "");
}

void Forwarder::done(const importer::PictureStep& step, const std::string& path, Outcome::Kind kind,
                     const std::string& problem) {
    const Outcome outcome{kind, step.number, step.name, path};
    tell([&](gui::ImportEvents& e) { e.pictureDone(outcome, problem); });
}

void Forwarder::report(const importer::PictureStep& step,
                       const importer::TransferProgress& progress) {
    std::lock_guard<std::mutex> guard(fLock);
    fProgress.step = step;
    fProgress.bytes = progress.bytes;
    fProgress.share = progress.pictureShare.value_or(0);
    fProgress.secondsLeft = progress.secondsLeft;
    // An ended picture moves into the total here, so the next line must not add it again: with
    // 1000 bytes before, 400 under way shows 1400, and ending at 500 shows 1500.
    if (progress.ended) fCameBytes += progress.bytes;
    fProgress.importBytes = fCameBytes + (progress.ended ? 0 : progress.bytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - fStart).count();
    // In the first 0.2 s the rate stays 0, as dividing by so short a time would give wild figures
    // or a division by zero.
    fProgress.bytesPerSecond = seconds > 0.2 ? fProgress.importBytes / seconds : 0.0;
    fWindow.progress(fProgress);
}

}  // namespace zorv::gui
