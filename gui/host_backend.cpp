// The import window's backend over today's host library: PluginHost on one worker thread.
// Marked "to be replaced by the importer's" are the few steps the host keeps to itself today
// (the output folder, staging, the move into place, the progress watcher); once the importer
// exports them this file shrinks to calls into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "cleanup.h"
#include "console.h"
#include "file_names.h"
#include "import_backend.h"
#include "interface/BWindow.h"
#include "plugin_host.h"
#include "settings_file.h"

namespace zorv::gui {

namespace {

using host::CommandError;
using host::Failure;
using Clock = std::chrono::steady_clock;

std::string errnoText(int error) {
    return std::strerror(error);
}

// ---- to be replaced by the importer's: output folder, staging, move, progress ----

// The folder the user chose, made if missing, with the command line's sentences.
std::string prepareOutputFolder(std::string path) {
    // An empty choice means the current folder. Trailing slashes go, so "/a/b//" becomes "/a/b"
    // and joining with "/" stays tidy, but "/" alone is kept.
    if (path.empty()) path = ".";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    int error = 0;
    if (!host::makeFolders(path, &error))
        throw Failure("Cannot use " + path + " as the output folder: " + errnoText(error) + ".");
    // Adding an entry to a folder needs both write and search permission, so both are asked for
    // before anything is downloaded.
    if (access(path.c_str(), W_OK | X_OK) != 0)
        throw Failure("Cannot write to the output folder " + path + ": " + errnoText(errno) + ".");
    return path;
}

// Where the plugin writes each picture before it gets its final name; removed with whatever
// is left in it, also when the process is ended by a signal.
class Staging {
public:
    explicit Staging(const std::string& folder) {
        // The staging folder lies inside the output folder so that the later move stays on one
        // file system, where a rename or hard link works without copying. mkdtemp fills in the X's
        // in this very string, which is why the path is kept only afterwards.
        std::string path = folder + "/.zorv-staging-XXXXXX";
        if (mkdtemp(path.data()) == nullptr)
            throw Failure("Cannot write to the output folder " + folder + ": " + errnoText(errno) +
                          ".");
        fPath = path;
        fGuard = std::make_unique<host::RemoveOnSignal>(fPath, true);
    }
    ~Staging() {
        // Only "Image N" files are ever put here, and each is removed once moved or failed.
        rmdir(fPath.c_str());
    }
    // A copy would remove the same folder a second time, and early, so copying is ruled out.
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    std::unique_ptr<host::RemoveOnSignal> fGuard;
};

// The finished file under its final name, never over an existing one; 0 or the errno.
int moveIntoPlace(const std::string& staged, const std::string& target) {
    int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The data is forced to disk before the rename, so the final name does not come to stand for a
    // file whose contents a power cut could still lose. The errno is saved here because close()
    // may overwrite it.
    const int synced = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (synced != 0) return synced;
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL means the file system does not know RENAME_NOREPLACE, ENOSYS that the kernel has no
    // renameat2. Any other error, EEXIST among them, is the real answer and goes back to the
    // caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link() also refuses an existing target with EEXIST, so the fallback keeps the same promise.
    // For a moment the file has both names, then the staged one is dropped.
    if (link(staged.c_str(), target.c_str()) != 0) return errno;
    unlink(staged.c_str());
    return 0;
}

// lstat does not follow links, so a symbolic link that points nowhere still counts as a taken
// name.
bool pathTaken(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A file that is not there yet counts as 0 bytes, which is what the watcher sees before the plugin
// has begun to write.
uint64_t fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Tells how much of a picture is in, every 100 ms, while it arrives.
class ProgressWatcher {
public:
    ProgressWatcher(std::string file, std::function<void(uint64_t)> tell)
        : fFile(std::move(file)), fTell(std::move(tell)), fThread([this] { watch(); }) {}
    // The flag is set under the lock so that the watcher cannot miss it between testing it and
    // going to sleep. The join means that no call to fTell is running or can follow once the
    // destructor returns; importInto relies on this.
    ~ProgressWatcher() {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    ProgressWatcher(const ProgressWatcher&) = delete;
    ProgressWatcher& operator=(const ProgressWatcher&) = delete;

private:
    void watch() {
        std::unique_lock<std::mutex> lock(fLock);
        // wait_for returns false on a timeout, which is the moment to tell, and true once fStop is
        // set, which ends the loop at once instead of after the rest of the 100 ms. The first call
        // comes after 100 ms, so a very quick picture may get none.
        while (!fWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return fStop; }))
            fTell(fileSize(fFile));
    }

    std::string fFile;
    std::function<void(uint64_t)> fTell;
    std::mutex fLock;
    std::condition_variable fWake;
    bool fStop = false;
    std::thread fThread;  // last: starts once the rest is set
};

// Only 1 takes the singular; 0 reads as "0 pictures".
std::string countText(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---- end of what the importer replaces ----

// The thumbnail's B_RGB32 pixels (B, G, R, unused) as packed RGB.
void copyPixels(const BBitmap& bitmap, PictureEntry& entry) {
    const BRect bounds = bitmap.Bounds();
    // Bounds are inclusive: a bitmap of 160 by 120 has bounds 159 by 119, hence the + 1. Its
    // packed copy takes 160 * 120 * 3 = 57600 bytes.
    entry.width = static_cast<int>(bounds.Width()) + 1;
    entry.height = static_cast<int>(bounds.Height()) + 1;
    const auto* bits = static_cast<const uint8_t*>(bitmap.Bits());
    const size_t rowBytes = static_cast<size_t>(bitmap.BytesPerRow());
    entry.rgb.resize(static_cast<size_t>(entry.width) * static_cast<size_t>(entry.height) * 3);
    uint8_t* out = entry.rgb.data();
    for (int y = 0; y < entry.height; ++y) {
        // Rows are found by BytesPerRow, not by width * 4, since a row may end in padding. The
        // output has none.
        const uint8_t* row = bits + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < entry.width; ++x, out += 3) {
            out[0] = row[x * 4 + 2];
            out[1] = row[x * 4 + 1];
            out[2] = row[x * 4 + 0];
        }
    }
}

// Public calls queue a job and return, and the single worker runs the jobs in order, so the plugin
// is driven from one thread only. settings() answers on the caller's thread, and requestStop()
// only raises a flag that the running job looks at between pictures. Results come back as events,
// told from the worker or the progress watcher, not from the caller's thread.
class HostBackend : public ImportBackend {
public:
    HostBackend(ImportEvents& events, const BackendOptions& options)
        : fEvents(events), fOptions(options), fConsole(false) {
        // Started in the body, once every member is built, because work() uses the locks and the
        // queue at once.
        fWorker = std::thread([this] { work(); });
    }
    ~HostBackend() override {
        // Waits without limit for the running job and the closing of the session, so the members
        // outlive everything the worker does with them.
        finish(std::chrono::milliseconds::max());
        fWorker.join();
    }

    PortSummary settings() override {
        PortSummary summary;
        summary.oneOff = fOptions.oneOff;
        try {
            host::PortSettings saved = host::loadSavedSettings();
            summary.port = host::describePort(saved.port);
            summary.bps = saved.bps();
        } catch (const CommandError& error) {
            // Unreadable settings are not an error to the caller: the sentence goes into the
            // summary and the port stays unset.
            summary.problem = error.what();
        }
        return summary;
    }

    void openSettingsWindow() override {
        post([this] { showSettingsWindow(); });
    }
    void connect() override {
        // Cleared here and not inside the job: a stop asked for while the job still waits in the
        // queue then counts, instead of being wiped when the job starts.
        fStop = false;
        post([this] { runConnect(); });
    }
    void importPictures(const std::vector<int>& numbers, const std::string& folder) override {
        fStop = false;
        // The job keeps its own copies of the numbers and the folder, as it runs after this call
        // has returned.
        post([this, numbers, folder] { runImport(numbers, folder); });
    }
    void disconnect() override {
        post([this] { closeSession(); });
    }
    void requestStop() override { fStop = true; }
    bool alreadyImported(const std::string&, const PictureEntry&) override {
        return false;  // the import record comes with the importer
    }

    // Asks the worker to end and waits up to `limit`; true once the session is closed and the
    // plugin gone. Jobs not yet begun are dropped, the running one is left to end. After a false
    // it may be called again, as the first part is done only once.
    bool finish(std::chrono::milliseconds limit) override {
        fStop = true;
        std::unique_lock<std::mutex> lock(fLock);
        if (!fQuit) {
            fQuit = true;
            fJobs.clear();
            fWake.notify_all();
        }
        // The maximum is treated apart because adding it to the current time, as wait_for does,
        // would overflow.
        if (limit == std::chrono::milliseconds::max()) {
            fFinished.wait(lock, [this] { return fDone; });
            return true;
        }
        return fFinished.wait_for(lock, limit, [this] { return fDone; });
    }

private:
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> guard(fLock);
        // Once the end has been asked for, new jobs are dropped without a word and no event
        // follows for them.
        if (fQuit) return;
        fJobs.push_back(std::move(job));
        fWake.notify_all();
    }

    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(fLock);
                fWake.wait(lock, [this] { return fQuit || !fJobs.empty(); });
                // The end is tested before the queue, so quitting wins over any job.
                if (fQuit) break;
                job = std::move(fJobs.front());
                fJobs.pop_front();
            }
            // Run without fLock, so that post() and finish() do not block while a picture
            // downloads.
            job();
        }
        if (fHost) {
            // The session closes and the plugin goes on this thread, as it was driven here.
            if (fHost->sessionOpen()) fHost->closeSession();
            fHost.reset();
        }
        std::lock_guard<std::mutex> guard(fLock);
        // Set last, after the plugin is gone, since finish() takes it as the sign that nothing is
        // left to do.
        fDone = true;
        fFinished.notify_all();
    }

    // The events, one at a time (the progress watcher tells from its own thread).
    template <typename Call>
    void tell(Call call) {
        // The lock is not recursive: a call made from inside another tell() on the same thread
        // would hang.
        std::lock_guard<std::mutex> guard(fEventLock);
        call(fEvents);
    }

    host::PluginHost& pluginHost() {
        // The plugin is loaded at its first use and then kept across sessions. A load that throws
        // leaves fHost empty, so the next job tries again.
        if (!fHost) {
            const std::string path =
                fOptions.pluginPath.empty() ? host::defaultPluginPath() : fOptions.pluginPath;
            fHost = std::make_unique<host::PluginHost>(path, fConsole, fOptions.verbose);
        }
        return *fHost;
    }

    void closeSession() {
        if (fHost && fHost->sessionOpen()) {
            tell([](ImportEvents& e) { e.status("Closing the session with the reader ..."); });
            fHost->closeSession();
        }
        // An import needs these names, so emptying them makes the user connect again first.
        // sessionClosed is told even when no session was open.
        fNames.clear();
        tell([](ImportEvents& e) { e.sessionClosed(); });
    }

    // A failure told, then the session closed (the reader goes back to its start speed).
    void fail(const std::string& sentence) {
        tell([&](ImportEvents& e) { e.failed(sentence); });
        try {
            closeSession();
        } catch (const CommandError&) {
            // closeSession threw before its own event, so it is told here and the window still
            // learns that the session is over.
            tell([](ImportEvents& e) { e.sessionClosed(); });
        }
    }

    void showSettingsWindow() {
        try {
            if (!display_available())
                throw Failure(
                    "There is no display to show the window on; save the settings with zorv "
                    "config --port NAME --speed BPS instead.");
            const BRect screen = screen_frame();
            BPoint center((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
            BWindow* window = pluginHost().api().configurePlugin(&center);
            if (window == nullptr) throw Failure("The plugin did not make its window.");
            window->Show();  // it deletes itself when it quits
            // The import window does not close while this one is open, so the plugin stays.
            wait_for_windows_closed();
        } catch (const CommandError& error) {
            tell([&](ImportEvents& e) { e.failed(error.what()); });
        }
        // Told after a failure too, so the window does not wait for a settings window that never
        // opened.
        tell([](ImportEvents& e) { e.settingsWindowClosed(); });
    }

    void runConnect() {
        try {
            host::PluginHost& plugin = pluginHost();
            // Connecting again starts from nothing: an open session is closed and the old names go
            // before the new ones are read.
            if (plugin.sessionOpen()) plugin.closeSession();
            fNames.clear();
            host::PortSettings settings = host::loadSavedSettings();
            tell([&](ImportEvents& e) {
                e.status("Greeting the reader on " + host::describePort(settings.port) +
                         " at 9600 bps ...");
            });
            plugin.openSession(settings, false);
            const int count = plugin.countPictures();
            tell([&](ImportEvents& e) { e.sessionOpened(plugin.where(), count); });
            for (int number = 1; number <= count; ++number) {
                if (fStop) {
                    // A stopped listing ends with sessionClosed; listingFinished is not told.
                    closeSession();
                    return;
                }
                PictureEntry entry;
                entry.number = number;
                entry.name = plugin.pictureName(number);
                // Added in order from picture 1, so the name of picture N is at fNames[N - 1].
                fNames.push_back(entry.name);
                host::Thumbnail thumb = plugin.thumbnail(number);
                // A picture without a thumbnail is still listed, with its name and no pixels.
                if (thumb.bitmap) copyPixels(*thumb.bitmap, entry);
                tell([&](ImportEvents& e) { e.pictureListed(entry); });
            }
            tell([](ImportEvents& e) { e.listingFinished(); });
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    void runImport(const std::vector<int>& numbers, const std::string& chosen) {
        try {
            // Everything is checked before the folder is touched, so a call without a session
            // creates nothing on disk.
            if (!fHost || !fHost->sessionOpen() || fNames.empty())
                throw Failure("Connect to the reader first.");
            const std::string folder = prepareOutputFolder(chosen);
            ImportSummary summary = importInto(folder, numbers);
            tell([&](ImportEvents& e) { e.importFinished(summary); });
            // The summary is told first, so the window hears what was saved before it hears that
            // the session closed.
            if (summary.stopped) closeSession();
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    ImportSummary importInto(const std::string& folder, const std::vector<int>& numbers) {
        Staging staging(folder);
        // File names are assigned over the whole listing and not just the chosen pictures, so a
        // picture's name does not depend on what else was picked.
        const std::vector<std::string> fileNames = host::assignFileNames(fNames);
        ImportSummary summary;
        ImportProgress progress;
        progress.total = static_cast<int>(numbers.size());
        const Clock::time_point start = Clock::now();
        for (int number : numbers) {
            // Looked at only between pictures: a download under way runs to its end first, and
            // what was saved stays saved.
            if (fStop) {
                summary.stopped = true;
                break;
            }
            // Guards the index number - 1 below: with 12 names, 0 and 13 are refused. The throw
            // ends the whole import.
            if (number < 1 || number > static_cast<int>(fNames.size()))
                throw Failure("There is no picture " + std::to_string(number) + ".");
            // Skipped pictures advance the position as well, so it reaches the total when the loop
            // runs through.
            ++progress.position;
            progress.number = number;
            progress.bytes = 0;
            const std::string target = folder + "/" + fileNames[static_cast<size_t>(number - 1)];
            // Checked before the download to spare the time on the line. A file may still appear
            // later, which moveIntoPlace catches.
            if (pathTaken(target)) {
                tell([&](ImportEvents& e) {
                    e.notice("Skipped picture " + std::to_string(number) + ": " + target +
                             " already exists.");
                });
                ++summary.skipped;
                continue;
            }
            // Must be the name the plugin itself gives the file: the watcher, the check after the
            // download and the move all look for it there.
            const std::string staged = staging.path() + "/Image " + std::to_string(number);
            host::RemoveOnSignal stagedGuard(staged, false);
            tell([&](ImportEvents& e) { e.progress(progress); });
            // The total before this picture. Each report sets the sum anew instead of adding to
            // it: with 500000 before, reports of 100000 and 200000 give 600000 and 700000.
            const uint64_t before = progress.importBytes;
            auto report = [&](uint64_t bytes) {
                progress.bytes = bytes;
                progress.importBytes = before + bytes;
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                // In the first 0.2 s the elapsed time is too short for a steady rate, so 0 is
                // told. Later it is the average since the start: 57600 bytes after 10 s give 5760
                // a second.
                progress.bytesPerSecond = seconds > 0.2 ? progress.importBytes / seconds : 0.0;
                tell([&](ImportEvents& e) { e.progress(progress); });
            };
            try {
                // The watcher lives only in this block. It is joined before the handler or the
                // last report runs, so `progress` is used by one thread at a time and needs no
                // lock.
                ProgressWatcher watcher(staged, report);
                fHost->download(number, staging.path());
            } catch (const CommandError&) {
                // Without this, the partial file would keep the staging folder from being removed,
                // as rmdir takes only an empty one.
                unlink(staged.c_str());
                throw;
            }
            if (!pathTaken(staged))
                throw Failure("Picture " + std::to_string(number) + " could not be written in " +
                              folder + ".");
            // The watcher may have missed the last 100 ms, so the full size is told once more.
            report(fileSize(staged));
            const int error = moveIntoPlace(staged, target);
            // A failed move costs only this picture and the loop goes on, whereas a failed
            // download ends the import. EEXIST counts as skipped, any other error as failed.
            if (error != 0) {
                unlink(staged.c_str());
                tell([&](ImportEvents& e) {
                    e.notice(error == EEXIST ? "Skipped picture " + std::to_string(number) + ": " +
                                                   target + " appeared while it was downloaded."
                                             : "Cannot save picture " + std::to_string(number) +
                                                   " as " + target + ": " + errnoText(error) + ".");
                });
                ++(error == EEXIST ? summary.skipped : summary.failed);
                continue;
            }
            summary.paths.push_back(target);
            ++summary.saved;
            tell([&](ImportEvents& e) { e.pictureSaved(number, target); });
        }
        return summary;
    }

    ImportEvents& fEvents;
    BackendOptions fOptions;
    host::Console fConsole;  // the plugin host's own notices go to stderr
    // Atomic because callers set it while the worker reads it, without fLock.
    std::atomic<bool> fStop{false};

    // Touched on the worker thread only.
    std::unique_ptr<host::PluginHost> fHost;
    std::vector<std::string> fNames;  // the whole listing, so names match `zorv get`

    // Held while an event is handled, apart from fLock, so a slow handler does not block the queue
    // and may itself post a job.
    std::mutex fEventLock;
    // Guards fJobs, fQuit and fDone, and serves both conditions: fWake for the worker, fFinished
    // for finish().
    std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fFinished;
    std::deque<std::function<void()>> fJobs;
    bool fQuit = false;
    bool fDone = false;
    std::thread fWorker;
};

}  // namespace

// To be replaced by the importer's: the command line's own words for amounts and the summary.
std::string bytesText(double bytes) {
    // Steps of 1024: 1536 gives "1.5 KiB" and 5767168 gives "5.50 MiB".
    char buffer[32];
    if (bytes < 1024)
        std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f MiB", bytes / (1024.0 * 1024));
    return buffer;
}

// Parts with a count of 0 are left out, except the saved one: 3 saved, 1 skipped and 2 failed give
// "Saved 3 pictures, skipped 1 that was already there, 2 could not be saved."
std::string summarySentence(const ImportSummary& summary) {
    std::string line = "Saved " + countText(summary.saved, "picture", "pictures");
    if (summary.skipped > 0)
        line +=
            ", skipped " + countText(summary.skipped, "that was", "that were") + " already there";
    if (summary.failed > 0) line += ", " + std::to_string(summary.failed) + " could not be saved";
    return line + ".";
}

// The worker runs from here on. `events` is kept by reference and must outlive the backend; the
// options are copied.
std::unique_ptr<ImportBackend> makeHostBackend(ImportEvents& events,
                                               const BackendOptions& options) {
    return std::make_unique<HostBackend>(events, options);
}

}  // namespace zorv::gui
