#include "importer/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host_interface/host_contract.h"
#include "importer/beside_the_line.h"
#include "importer/errors.h"
#include "importer/output_folder/file_names.h"
#include "importer/output_folder/images.h"
#include "importer/picture_import.h"
#include "importer/sentences.h"
#include "importer/translation.h"
#include "importer/time_left.h"
#include "importer/session/plugin_host.h"
#include "importer/session/unsaved_port.h"
#include "settings/rates.h"

namespace zorv::importer {

namespace {

std::string pluginPathOf(const SessionOptions& options) {
    return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

// Tells, while a picture arrives, how much of it is in: the size of its staging file every
// 100 ms, with the estimate of the time left. One thread for the whole run, and only when the
// face wants to know: it tells each picture's start, progress and end, in that order, so that
// the line thread only hands it each picture and neither tells nor starts nor joins anything
// between two pictures. Without that thread the line thread tells start and end itself.
class ProgressWatcher {
public:
    using Clock = std::chrono::steady_clock;

    ProgressWatcher(ImportEvents& events, TimeLeft& timeLeft, Clock::time_point runStart)
        : fEvents(events),
          fTimeLeft(timeLeft),
          fRunStart(runStart),
          fWatching(events.wantsProgress()) {
        if (fWatching) fThread = std::thread([this] { watch(); });
    }
    // Tells what is left to tell first.
    ~ProgressWatcher() {
        if (!fWatching) return;
        {
            std::lock_guard<std::mutex> guard(fLock);
            fQuit = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    ProgressWatcher(const ProgressWatcher&) = delete;
    ProgressWatcher& operator=(const ProgressWatcher&) = delete;

    // The transfer of `step` into `file` begins.
    void started(const PictureStep& step, std::string file) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fTimeLeft.transferStarted(since(fRunStart));
            fStep = step;
            fFile = std::move(file);
            fStart = Clock::now();
            fOnTheWay = true;
            fCame = false;
            if (fWatching) return hand({Telling::Kind::Started, step, {}});
        }
        fEvents.pictureStarted(step);
    }
    // The picture came whole: its file's size is its size.
    void came() {
        std::lock_guard<std::mutex> guard(fLock);
        fCame = true;
        fSize = sizeOf(fFile).value_or(0);
        fTimeLeft.transferEnded(fSize, since(fRunStart));
    }
    // The transfer is over, whole or not; nothing of it is told after its end. The end of one
    // that did not come is told before this returns (what the run tells next follows it).
    void ended() {
        std::unique_lock<std::mutex> lock(fLock);
        fOnTheWay = false;
        Telling end{Telling::Kind::Ended, fStep, {}};
        if (fCame && fWatching) {
            end.last = progress(fSize);
            end.last->ended = true;
        }
        if (!fWatching) {
            lock.unlock();
            fEvents.pictureTransferEnded(end.step);
            return;
        }
        hand(end);
        if (!fCame) fTold.wait(lock, [this] { return fToldAll; });
    }
    // Returns once the end of `step`'s transfer has been told (beside the line, so that what
    // becomes of a picture is told after its transfer).
    void waitTold(const PictureStep& step) {
        std::unique_lock<std::mutex> lock(fLock);
        fTold.wait(lock, [&] { return !fWatching || fEndsTold >= step.position; });
    }

private:
    struct Telling {
        enum class Kind { Started, Ended } kind;
        PictureStep step;
        std::optional<TransferProgress> last;  // of an end: the transfer came whole
    };

    static double since(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    static std::optional<uint64_t> sizeOf(const std::string& file) {
        struct stat info {};
        if (stat(file.c_str(), &info) != 0) return std::nullopt;
        return static_cast<uint64_t>(info.st_size);
    }

    // With fLock held.
    void hand(Telling telling) {
        fTellings.push_back(std::move(telling));
        fToldAll = false;
        fWake.notify_all();
    }

    // With fLock held.
    TransferProgress progress(uint64_t bytes) const {
        TransferProgress progress;
        progress.bytes = bytes;
        progress.seconds = since(fStart);
        const size_t after = fStep.total > fStep.position ? fStep.total - fStep.position : 0;
        const TimeLeftEstimate estimate = fCame ? fTimeLeft.between(after, since(fRunStart))
                                                : fTimeLeft.at(bytes, after, since(fRunStart));
        progress.secondsLeft = estimate.seconds;
        progress.pictureShare = fCame ? std::optional<double>(1.0) : estimate.pictureShare;
        return progress;
    }

    // Tells what was handed over, in order, then each picture's progress: its first report
    // 100 ms after its start, then every 100 ms. The events are told off the lock, so the line
    // thread never waits for them.
    void watch() {
        constexpr auto kEvery = std::chrono::milliseconds(100);
        std::unique_lock<std::mutex> lock(fLock);
        Clock::time_point next = Clock::now() + kEvery;
        for (;;) {
            fWake.wait_until(lock, next, [this] { return fQuit || !fTellings.empty(); });
            while (!fTellings.empty()) {
                const Telling telling = std::move(fTellings.front());
                fTellings.pop_front();
                lock.unlock();
                tell(telling);
                lock.lock();
                if (telling.kind == Telling::Kind::Ended) fEndsTold = telling.step.position;
                fToldAll = fTellings.empty();
                fTold.notify_all();
            }
            if (fQuit) return;
            const Clock::time_point now = Clock::now();
            if (now < next) continue;
            next = now + kEvery;
            if (!fOnTheWay || fCame) continue;
            if (now < fStart + kEvery) {
                next = fStart + kEvery;
                continue;
            }
            const PictureStep step = fStep;
            if (const std::optional<uint64_t> bytes = sizeOf(fFile)) {
                const TransferProgress report = progress(*bytes);
                lock.unlock();
                fEvents.pictureProgress(step, report);
                lock.lock();
            }
        }
    }

    void tell(const Telling& telling) {
        if (telling.kind == Telling::Kind::Started) return fEvents.pictureStarted(telling.step);
        if (telling.last) fEvents.pictureProgress(telling.step, *telling.last);
        fEvents.pictureTransferEnded(telling.step);
    }

    ImportEvents& fEvents;
    TimeLeft& fTimeLeft;  // the run's, under fLock
    Clock::time_point fRunStart;
    const bool fWatching;  // with a thread of its own
    std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fTold;
    bool fQuit = false;
    std::deque<Telling> fTellings;  // handed over, not yet told
    bool fToldAll = true;
    size_t fEndsTold = 0;  // the position of the last picture whose end was told
    // The picture on the way, or the last one.
    PictureStep fStep;
    std::string fFile;
    Clock::time_point fStart;
    bool fOnTheWay = false;
    bool fCame = false;
    uint64_t fSize = 0;
    std::thread fThread;
};

// A thumbnail as a face shows it: the bitmap's B_RGB32 pixels (B, G, R, unused) as packed
// RGB, and its fingerprint.
ThumbnailImage imageOf(const Thumbnail& thumb) {
    ThumbnailImage image;
    if (!thumb.bitmap) return image;
    const BBitmap& bitmap = *thumb.bitmap;
    const BRect bounds = bitmap.Bounds();
    image.width = static_cast<int>(bounds.Width()) + 1;
    image.height = static_cast<int>(bounds.Height()) + 1;
    const auto* bits = static_cast<const uint8_t*>(bitmap.Bits());
    const size_t rowBytes = static_cast<size_t>(bitmap.BytesPerRow());
    image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
    uint8_t* out = image.rgb.data();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = bits + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < image.width; ++x, out += 3) {
            out[0] = row[x * 4 + 2];
            out[1] = row[x * 4 + 1];
            out[2] = row[x * 4 + 0];
        }
    }
    image.fingerprint = thumbnailFingerprint(bitmap);
    return image;
}

}  // namespace

ThumbnailPlan planThumbnails(const std::string& folder, const std::vector<int>& numbers,
                             const std::vector<std::string>& names) {
    const std::vector<std::string> files = thumbnailFileNames(names);
    ThumbnailPlan plan;
    for (int number : numbers)
        plan.thumbnails.push_back(folder + "/" + files[static_cast<size_t>(number - 1)]);
    plan.sheet = folder + "/" + contactSheetFileName(numbers, static_cast<int>(names.size()));
    return plan;
}

std::unique_ptr<PluginHost> loadPlugin(const SessionOptions& options, ImportEvents& events) {
    return std::make_unique<PluginHost>(pluginPathOf(options), events);
}

ImportSession::ImportSession(const SessionOptions& options, ImportEvents& events)
    : fEvents(events) {
    const bool guessed = options.lookOnEveryPortWhenUnsaved && portIsGuessed(options);
    // Before any thread of ours runs (a one-run choice changes the environment).
    fRunSettings = std::make_unique<RunSettings>(options);
    fHost = loadPlugin(options, events);
    try {
        try {
            fHost->openSession(fRunSettings->settings());
        } catch (const NoReaderOnPort&) {
            if (!guessed) throw;
            // The plugin's looper reads no environment: the choice can change it now.
            const OneRunChoice found =
                choiceWithPortThatAnswered(options, fRunSettings->settings().port, events);
            fRunSettings.reset();
            fRunSettings = std::make_unique<RunSettings>(found);
            fHost->openSession(fRunSettings->settings());
        }
        Stop::check();
    } catch (const StopRequested&) {
        stopped();
    }
}

void ImportSession::stopped() {
    fStopTold = true;
    throw StopRequested(stopSentence(fHost->closeSession()));
}

std::string ImportSession::stopSentence(bool atStart) const {
    const uint32_t start = settings::kStartRate.bps;
    const std::initializer_list<std::string> counts = {std::to_string(fSaved),
                                                       std::to_string(fAsked)};
    std::string sentence = fAsked == 0   ? std::string(tr("Stopped before anything was saved"))
                           : fThumbnails ? fill(trn("Stopped: {1} of {2} thumbnail saved",
                                                    "Stopped: {1} of {2} thumbnails saved", fAsked),
                                                counts)
                                         : fill(trn("Stopped: {1} of {2} picture saved",
                                                    "Stopped: {1} of {2} pictures saved", fAsked),
                                                counts);
    if (fAsked > 0 && fAlreadyThere > 0)
        sentence += " (" + std::to_string(fAlreadyThere) + " already there)";
    if (atStart)
        sentence +=
            "; the session was closed and the reader is back at " + std::to_string(start) + " bps.";
    else
        sentence +=
            "; the session was closed, but the reader did not answer on the way back, "
            "so it may still be at " +
            std::to_string(fHost->settings().bps()) + " bps (the next zorv looks for it there).";
    return sentence;
}

std::string ImportSession::stopSentence() {
    fStopTold = true;
    return stopSentence(fClosedAtStart.value_or(false));
}

bool ImportSession::close() {
    if (!fClosedAtStart) fClosedAtStart = fHost->closeSession();
    return *fClosedAtStart;
}

bool ImportSession::abandon() {
    if (!fClosedAtStart) fClosedAtStart = fHost->abandonSession();
    return *fClosedAtStart;
}

ImportSession::~ImportSession() {
    const bool atStart = close();
    // A stop that came while the session closed: the close was let finish. Told last, after
    // what the face said of the work.
    if (Stop::requested() && !fStopTold) fEvents.notice(stopSentence(atStart));
    fHost.reset();
    fRunSettings.reset();
}

int ImportSession::countPictures() {
    try {
        Stop::check();
        return fHost->countPictures();
    } catch (const StopRequested&) {
        stopped();
    }
}

std::string ImportSession::pictureName(int number) {
    try {
        Stop::check();
        return fHost->pictureName(number);
    } catch (const StopRequested&) {
        stopped();
    }
}

std::vector<std::string> ImportSession::pictureNames(int count) {
    std::vector<std::string> names;
    for (int number = 1; number <= count; ++number) names.push_back(pictureName(number));
    return names;
}

const PortSettings& ImportSession::settings() const {
    return fHost->settings();
}

std::string ImportSession::where() const {
    return fHost->where();
}

ThumbnailImage ImportSession::thumbnail(int number) {
    Stop::check();
    return imageOf(fHost->thumbnail(number));
}

void ImportSession::thumbnails(const std::vector<int>& numbers,
                               const std::function<void(int, ThumbnailImage)>& each) {
    BesideTheLine beside;
    for (int number : numbers) {
        beside.check();
        Stop::check();
        // Shared: a std::function is copied, and a bitmap is not.
        auto thumb = std::make_shared<Thumbnail>(fHost->thumbnail(number));
        beside.add([&each, number, thumb] { each(number, imageOf(*thumb)); });
    }
    beside.finish();
}

int ImportSession::saveThumbnails(const std::string& folder, const std::vector<int>& numbers,
                                  const std::vector<std::string>& names,
                                  const ThumbnailOptions& options) {
    const ThumbnailPlan plan = planThumbnails(folder, numbers, names);
    const bool writeSheet = options.force || !pathTaken(plan.sheet);
    std::vector<Thumbnail> thumbs;
    int failures = 0;
    fAsked = numbers.size();
    fSaved = 0;
    fAlreadyThere = 0;
    fThumbnails = true;
    {
        // The PNGs are written and the sheet drawn beside the line while the next thumbnail
        // comes; each bitmap stays in `thumbs` until its jobs have run. The sheet is touched
        // only by those jobs, one after another, and outlives them (declared first).
        std::unique_ptr<ContactSheet> sheet;
        BesideTheLine beside;
        auto stopped = [&] {
            try {
                beside.finish();
            } catch (...) {
            }
            this->stopped();
        };
        if (writeSheet) {
            const int cells = static_cast<int>(numbers.size());
            beside.add([&sheet, cells, path = plan.sheet] {
                sheet = std::make_unique<ContactSheet>(cells, path);
            });
        }
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (Stop::requested()) stopped();
            beside.check();
            const int number = numbers[i];
            const PictureStep step = stepOf(number, i + 1, numbers.size(), names);
            const std::string& path = plan.thumbnails[i];
            const bool writeThumb = options.force || !pathTaken(path);
            if (!writeThumb) {
                ++fAlreadyThere;
                fEvents.thumbnailSkipped(step, path);
            }
            if (!writeThumb && !writeSheet) continue;
            fEvents.thumbnailStarted(step);
            Thumbnail thumb;
            try {
                thumb = fHost->thumbnail(number);
            } catch (const StopRequested&) {
                stopped();
            }
            const BBitmap* bitmap = thumb.bitmap.get();
            if (!bitmap) {
                fEvents.thumbnailUndecodable(step);
                ++failures;
            } else if (writeThumb) {
                beside.add([this, step, bitmap, path] {
                    std::string error;
                    if (!writeBitmapPng(*bitmap, path, &error))
                        throw failure("Cannot write " + path + ": " + error + ".");
                    ++fSaved;
                    fEvents.thumbnailSaved(step, path);
                });
            }
            if (writeSheet)
                beside.add(
                    [&sheet, item = SheetItem{number, step.name, bitmap}] { sheet->add(item); });
            thumbs.push_back(std::move(thumb));
        }
        if (writeSheet)
            beside.add([&sheet, path = plan.sheet] {
                std::string error;
                const bool written = sheet->write(&error);
                sheet.reset();
                if (!written) throw failure("Cannot write " + path + ": " + error + ".");
            });
        // The close's exchanges and pauses hide the sheet's last band and the syncs; each file
        // is still told saved only once it is synced.
        if (options.closeWhenDone) close();
        beside.finish();
    }
    if (!writeSheet) {
        fEvents.contactSheetSkipped(plan.sheet);
        return failures;
    }
    fEvents.contactSheetSaved(plan.sheet);
    return failures;
}

ImportSummary ImportSession::importPictures(const std::string& folder,
                                            const std::vector<int>& numbers,
                                            const std::vector<std::string>& names,
                                            const ImportOptions& options) {
    PictureSource source;
    source.thumbnail = [this](int number) {
        const Thumbnail thumb = fHost->thumbnail(number);
        return thumb.bitmap ? thumbnailFingerprint(*thumb.bitmap)
                            : std::optional<record::Fingerprint>();
    };

    TimeLeft timeLeft;
    ProgressWatcher progress(fEvents, timeLeft, ProgressWatcher::Clock::now());
    source.download = [&, this](const PictureStep& step, const std::string& staging) {
        progress.started(step, staging + "/" + contract::pictureLeaf(step.number));
        struct Ended {
            ProgressWatcher& progress;
            ~Ended() { progress.ended(); }
        } ended{progress};
        fHost->download(step.number, staging);
        progress.came();
    };
    source.transferTold = [&](const PictureStep& step) { progress.waitTold(step); };
    // The close's exchanges and pauses hide the last placing and its syncs; each picture is
    // still told saved only once it is durable.
    if (options.closeWhenDone) source.readerDone = [this] { close(); };
    fAsked = std::max(numbers.size(), fTotal);
    fSaved = fEarlierSaved;
    fAlreadyThere = fEarlierThere;
    fThumbnails = false;
    fLastImport = ImportSummary();
    try {
        countRun(importInto(folder, numbers, names, options, source, fEvents, &fLastImport));
        return fLastImport;
    } catch (const StopRequested&) {
        countRun(fLastImport);
        stopped();
    } catch (...) {
        countRun(fLastImport);
        throw;
    }
}

void ImportSession::countRun(const ImportSummary& run) {
    fLastImport = run;
    fSaved = fEarlierSaved + static_cast<size_t>(run.saved + run.renamed);
    fAlreadyThere = fEarlierThere + static_cast<size_t>(run.skipped);
}

void ImportSession::continues(const ImportSummary& earlier, size_t total) {
    fEarlierSaved = static_cast<size_t>(earlier.saved + earlier.renamed);
    fEarlierThere = static_cast<size_t>(earlier.skipped);
    fTotal = total;
    fAsked = total;
    fSaved = fEarlierSaved;
    fAlreadyThere = fEarlierThere;
}

}  // namespace zorv::importer
