#include "import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "errors.h"
#include "file_names.h"
#include "images.h"

namespace zorv::importer {

namespace {

// The settings a session is to use: the saved ones, with the one-off choices put over them.
PortSettings effectiveSettings(const SessionOptions& options, bool* oneOff) {
    PortSettings settings;
    // With both given (always so for the demo) nothing is taken from the saved file, so a
    // file that cannot be read does not stand in the way.
    if (!options.port || !options.speedIndex) settings = loadSavedSettings();
    *oneOff = options.port || options.speedIndex;
    if (options.port) settings.port = *options.port;
    if (options.speedIndex) settings.speedIndex = *options.speedIndex;
    return settings;
}

std::string pluginPathOf(const SessionOptions& options) {
    return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

// Tells, while a picture arrives, how much of it is in: the size of the staging file every
// 100 ms, on a thread of its own. Only when the face wants to know.
class ProgressWatcher {
public:
    ProgressWatcher(ImportEvents& events, const PictureStep& step, std::string file)
        : fEvents(events), fStep(step), fFile(std::move(file)) {
        fEvents.pictureStarted(fStep);
        if (!fEvents.wantsProgress()) return;
        fStart = std::chrono::steady_clock::now();
        fThread = std::thread([this] { watch(); });
    }
    ~ProgressWatcher() {
        if (fThread.joinable()) {
            {
                std::lock_guard<std::mutex> guard(fLock);
                fStop = true;
            }
            fWake.notify_all();
            fThread.join();
        }
        fEvents.pictureTransferEnded(fStep);
    }
    ProgressWatcher(const ProgressWatcher&) = delete;
    ProgressWatcher& operator=(const ProgressWatcher&) = delete;

private:
    void watch() {
        std::unique_lock<std::mutex> lock(fLock);
        while (!fWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return fStop; })) {
            struct stat info {};
            if (stat(fFile.c_str(), &info) != 0) continue;
            TransferProgress progress;
            progress.bytes = static_cast<uint64_t>(info.st_size);
            progress.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
            fEvents.pictureProgress(fStep, progress);
        }
    }

    ImportEvents& fEvents;
    PictureStep fStep;
    std::string fFile;
    std::chrono::steady_clock::time_point fStart;
    std::mutex fLock;
    std::condition_variable fWake;
    bool fStop = false;
    std::thread fThread;
};

PictureStep stepOf(int number, size_t position, size_t total,
                   const std::vector<std::string>& names) {
    PictureStep step;
    step.number = number;
    step.position = position;
    step.total = total;
    step.name = names[static_cast<size_t>(number - 1)];
    return step;
}

}  // namespace

std::unique_ptr<PluginHost> loadPlugin(const SessionOptions& options, ImportEvents& events) {
    return std::make_unique<PluginHost>(pluginPathOf(options), events);
}

ImportSession::ImportSession(const SessionOptions& options, ImportEvents& events)
    : fEvents(events) {
    bool oneOff = false;
    PortSettings settings = effectiveSettings(options, &oneOff);
    // Before any thread of ours runs: the plugin reads the folder from the environment. (It
    // refuses a port the settings file cannot hold.)
    if (oneOff) fOneOff = std::make_unique<OneOffSettings>(settings);
    fHost = loadPlugin(options, events);
    fHost->openSession(settings);
    Stop::check();
}

ImportSession::~ImportSession() {
    fHost.reset();
    fOneOff.reset();
}

int ImportSession::countPictures() {
    return fHost->countPictures();
}

std::string ImportSession::pictureName(int number) {
    Stop::check();
    return fHost->pictureName(number);
}

std::vector<std::string> ImportSession::pictureNames(int count) {
    std::vector<std::string> names;
    for (int number = 1; number <= count; ++number) names.push_back(pictureName(number));
    return names;
}

Thumbnail ImportSession::thumbnail(int number) {
    Stop::check();
    return fHost->thumbnail(number);
}

int ImportSession::saveThumbnails(const std::string& folder, const std::vector<int>& numbers,
                                  const std::vector<std::string>& names) {
    std::vector<Thumbnail> thumbs;
    std::vector<SheetItem> items;
    int failures = 0;
    size_t position = 0;
    for (int number : numbers) {
        Stop::check();
        const PictureStep step = stepOf(number, ++position, numbers.size(), names);
        fEvents.thumbnailStarted(step);
        Thumbnail thumb = fHost->thumbnail(number);
        if (!thumb.bitmap) {
            fEvents.thumbnailUndecodable(step);
            ++failures;
        } else {
            std::string path = folder + "/thumb-" + std::to_string(number) + ".png";
            std::string error;
            if (!writeBitmapPng(*thumb.bitmap, path, &error))
                throw Failure("Cannot write " + path + ": " + error + ".");
            fEvents.thumbnailSaved(step, *thumb.bitmap, path);
        }
        items.push_back(SheetItem{number, step.name, thumb.bitmap.get()});
        thumbs.push_back(std::move(thumb));
    }
    std::string sheet = folder + "/contact-sheet.png";
    std::string error;
    if (!writeContactSheet(items, sheet, &error))
        throw Failure("Cannot write " + sheet + ": " + error + ".");
    fEvents.contactSheetSaved(sheet);
    return failures;
}

ImportSummary ImportSession::importPictures(const std::string& folder,
                                            const std::vector<int>& numbers,
                                            const std::vector<std::string>& names,
                                            const ImportOptions& options) {
    StagingFolder staging(folder);
    const std::vector<std::string> fileNames = assignFileNames(names);
    ImportSummary summary;
    auto outcome = [&summary](PictureOutcome::Kind kind, const PictureStep& step,
                              const std::string& path) {
        summary.pictures.push_back(PictureOutcome{kind, step.number, step.name, path});
        ++(kind == PictureOutcome::Kind::Saved     ? summary.saved
           : kind == PictureOutcome::Kind::Skipped ? summary.skipped
                                                   : summary.failed);
    };
    size_t position = 0;
    for (int number : numbers) {
        Stop::check();
        const PictureStep step = stepOf(number, ++position, numbers.size(), names);
        const std::string target = folder + "/" + fileNames[static_cast<size_t>(number - 1)];
        if (!options.force && pathTaken(target)) {
            fEvents.pictureSkipped(step, target, SkipReason::AlreadyThere);
            outcome(PictureOutcome::Kind::Skipped, step, target);
            continue;
        }
        const std::string staged = staging.path() + "/Image " + std::to_string(number);
        RemoveOnSignal stagedGuard(staged, false);
        {
            ProgressWatcher progress(fEvents, step, staged);
            try {
                fHost->download(number, staging.path());
            } catch (const CommandError&) {
                unlink(staged.c_str());
                throw;
            }
        }
        if (!pathTaken(staged))
            throw Failure("Picture " + std::to_string(number) + " could not be written in " +
                          folder + ".");
        int error = moveIntoPlace(staged, target, options.force);
        if (error == EEXIST) {
            unlink(staged.c_str());
            fEvents.pictureSkipped(step, target, SkipReason::AppearedMeanwhile);
            outcome(PictureOutcome::Kind::Skipped, step, target);
            continue;
        }
        if (error != 0) {
            unlink(staged.c_str());
            fEvents.pictureFailed(step, target, errnoText(error));
            outcome(PictureOutcome::Kind::Failed, step, target);
            continue;
        }
        fEvents.pictureSaved(step, target);
        outcome(PictureOutcome::Kind::Saved, step, target);
    }
    fEvents.importFinished(summary);
    return summary;
}

}  // namespace zorv::importer
