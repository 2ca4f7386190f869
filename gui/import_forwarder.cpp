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
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// One of the importer's sentences on its own: capital first letter and a full stop.
std::string asSentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return fill(tr("{1}."), {text});
}

void count(importer::ImportSummary& summary, const importer::PictureOutcome& outcome) {
    using Kind = importer::PictureOutcome::Kind;
    summary.pictures.push_back(outcome);
    switch (outcome.kind) {
        case Kind::Saved:
            ++summary.saved;
            break;
        case Kind::Skipped:
            ++summary.skipped;
            break;
        case Kind::Failed:
            ++summary.failed;
            break;
        case Kind::SavedUnderNewName:
            ++summary.renamed;
            break;
        case Kind::NotTried:
            ++summary.notTried;
            break;
    }
}

// The rounds before and this one as one import: each picture once, in order; the copies in
// each backup folder added up.
importer::ImportSummary joined(const importer::ImportSummary& before,
                               const importer::ImportSummary& round) {
    importer::ImportSummary whole = before;
    for (const importer::PictureOutcome& outcome : round.pictures) count(whole, outcome);
    for (const importer::BackupSummary& backup : round.backups) {
        auto same = whole.backups.begin();
        while (same != whole.backups.end() && same->folder != backup.folder) ++same;
        if (same == whole.backups.end()) {
            whole.backups.push_back(backup);
            continue;
        }
        same->copies += backup.copies;
        if (!backup.failure.empty()) same->failure = backup.failure;
    }
    return whole;
}

}  // namespace

void Forwarder::beginImport(size_t total) {
    std::lock_guard<std::mutex> guard(fLock);
    fSummary = ImportSummary{};
    fProgress = ImportProgress{};
    fDoneBytes = 0;
    fCameBytes = 0;
    fStart = Clock::now();
    fCarried = {};
    fRound = {};
    fDone.clear();
    fTotal = total;
    fOffset = 0;
}

std::vector<int> Forwarder::carryOver(const std::vector<int>& round) {
    std::lock_guard<std::mutex> guard(fLock);
    importer::ImportSummary pending;
    for (const importer::PictureOutcome& outcome : fRound.pictures) {
        if (fDone.count(outcome.number) != 0) {
            count(fCarried, outcome);
            continue;
        }
        importer::PictureOutcome later = outcome;
        later.kind = Outcome::Kind::NotTried;
        later.path.clear();
        count(pending, later);
    }
    fCarried.backups = joined(fCarried, fRound).backups;
    fRound = {};
    // Until the next round has told its end, the rest counts as not tried: so a stop in the
    // wait tells it.
    fSummary.counts = joined(fCarried, pending);
    std::vector<int> rest;
    for (int number : round)
        if (fDone.count(number) == 0) rest.push_back(number);
    fOffset = fTotal - rest.size();
    return rest;
}

void Forwarder::waited(Clock::duration wait) {
    std::lock_guard<std::mutex> guard(fLock);
    fStart += wait;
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
    fRound = summary;
    fSummary.counts = joined(fCarried, summary);
    fSummary.seconds = std::chrono::duration<double>(Clock::now() - fStart).count();
    fSummary.bytes = fDoneBytes;
}

void Forwarder::saved(const importer::PictureStep& step, const std::string& path,
                      Outcome::Kind kind) {
    // Told once the picture is in place, maybe while the next one comes: the bar stays
    // with that one.
    const uint64_t size = fileSize(path);
    {
        std::lock_guard<std::mutex> guard(fLock);
        fDoneBytes += size;
    }
    done(step, path, kind, "");
}

void Forwarder::done(const importer::PictureStep& step, const std::string& path, Outcome::Kind kind,
                     const std::string& problem) {
    const Outcome outcome{kind, step.number, step.name, path};
    tell([&](gui::ImportEvents& e) {
        fDone.insert(step.number);
        e.pictureDone(outcome, problem);
    });
}

void Forwarder::report(const importer::PictureStep& step,
                       const importer::TransferProgress& progress) {
    std::lock_guard<std::mutex> guard(fLock);
    fProgress.step = step;
    // Where it stands in the whole import, over the rounds.
    fProgress.step.position += fOffset;
    if (fTotal > 0) fProgress.step.total = fTotal;
    fProgress.bytes = progress.bytes;
    fProgress.share = progress.pictureShare.value_or(0);
    fProgress.secondsLeft = progress.secondsLeft;
    if (progress.ended) fCameBytes += progress.bytes;
    fProgress.importBytes = fCameBytes + (progress.ended ? 0 : progress.bytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - fStart).count();
    fProgress.bytesPerSecond = seconds > 0.2 ? fProgress.importBytes / seconds : 0.0;
    fWindow.progress(fProgress);
}

}  // namespace zorv::gui
