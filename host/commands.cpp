/*
 * Carries out zorv's commands, each as a function that prints its results on the console and
 * returns the exit code. Commands that talk to a reader check what the user typed first, then open
 * a SessionRun, count the pictures and turn the selection into picture numbers. Pictures are
 * numbered from 1, while the name lists are indexed from 0, so picture n is at n - 1. Downloads go
 * through a private staging folder and are moved to their final names once complete. Problems that
 * end a command travel as exceptions, so the cleanup rests on destructors and on the order in
 * which objects are declared.
 */
#include "commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cleanup.h"
#include "device/BSerialPort.h"
#include "file_names.h"
#include "images.h"
#include "plugin_host.h"
#include "sim/virtual_reader.h"
#include "storage/AppFileInfo.h"

#if __has_include("interface/BWindow.h")
#include "interface/BWindow.h"
// Defined only when the window header is found at build time. Without it runConfig still accepts
// --window but answers with a Failure that names the other way.
#define ZORV_HAVE_WINDOW 1
#endif

namespace zorv::host {

namespace {

std::string pluginPathOf(const GlobalOptions& options) {
    return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Picks the unit by size: 1000 gives "1000 B", 1536 gives "1.5 KiB" and 3145728 gives "3.00 MiB".
// It takes a double because ProgressWatcher also passes it a rate.
std::string bytesText(double bytes) {
    char buffer[32];
    if (bytes < 1024)
        std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f MiB", bytes / (1024.0 * 1024));
    return buffer;
}

// The settings a session is to use: the saved ones, with --port/--speed (or the demo's
// choice) put over them for this run only.
struct SessionSettings {
    // The port and speed that the session is opened with, whatever their source.
    PortSettings effective;
    // True when the command line supplied the port or the speed. SessionRun then makes a
    // OneOffSettings, and a bad port name counts as a usage error.
    bool oneOff = false;
};

// The options are laid over the saved values one by one: with only --port given, the speed still
// comes from the saved file.
SessionSettings sessionSettings(const GlobalOptions& options) {
    SessionSettings result;
    // With both given (always so for the demo) nothing is taken from the saved file, so a
    // file that cannot be read does not stand in the way.
    if (!options.port || !options.speedIndex) result.effective = loadSavedSettings();
    if (options.port) {
        result.effective.port = *options.port;
        result.oneOff = true;
    }
    if (options.speedIndex) {
        result.effective.speedIndex = *options.speedIndex;
        result.oneOff = true;
    }
    return result;
}

// Ends the command at a point where the session can still be closed properly.
void stopIfAsked() {
    // Throwing unwinds through the caller's SessionRun, and that is what closes the session. Call
    // it between two reader operations, not in the middle of one.
    if (GracefulStop::requested()) throw Failure("Stopped on Ctrl-C; the session was closed.");
}

// One command's session: its one-off settings (if any), the loaded plugin and the open
// reader. Destroyed in reverse: the session closes, the plugin goes, the settings go.
class SessionRun {
public:
    // The order matters: the settings are worked out and checked, then put where the plugin reads
    // them, and only then is the plugin loaded and the session opened.
    SessionRun(Console& console, const GlobalOptions& options, bool announceEveryAttempt) {
        SessionSettings settings = sessionSettings(options);
        // Only a run with one-off settings blames the command line for a bad port name. A bad name
        // that comes from the saved file goes on to openSession.
        if (auto problem = portNameProblem(settings.effective.port); problem && settings.oneOff)
            throw UsageError(*problem);
        // Before any thread of ours runs: the plugin reads the folder from the environment.
        if (settings.oneOff) fOneOff = std::make_unique<OneOffSettings>(settings.effective);
        fHost = std::make_unique<PluginHost>(pluginPathOf(options), console, options.verbose);
        fHost->openSession(settings.effective, announceEveryAttempt);
        // Catches a Ctrl-C that came while the session was being opened, before the command starts
        // its own work.
        stopIfAsked();
    }
    ~SessionRun() {
        // If the constructor throws, this body does not run. The members are then destroyed in
        // reverse order of declaration, which gives the same sequence, so keep the two in step.
        fHost.reset();
        fOneOff.reset();
    }
    PluginHost& host() { return *fHost; }

private:
    // Declared first so that it is made first and destroyed last: a first Ctrl-C is still held
    // back while the plugin opens or closes the session.
    GracefulStop fGraceful;
    std::unique_ptr<OneOffSettings> fOneOff;
    std::unique_ptr<PluginHost> fHost;
};

// ---- output folders ----

// The folder the user chose, made if missing. `created` tells whether we made it, so an
// aborted command can take it away again while it is empty.
struct OutputFolder {
    std::string path;
    // Set by prepareOutputFolder. A folder that was there before the command is never removed,
    // even when it is empty.
    bool created = false;

    ~OutputFolder() {
        if (created && !keep) rmdir(path.c_str());  // only succeeds while empty
    }
    // Commands set this just before they start to write results. From then on the folder stays,
    // even if the command fails later.
    bool keep = false;
};

// An empty path means the current folder. Trailing slashes are dropped, so "out//" becomes "out",
// but a lone "/" stays as it is.
std::unique_ptr<OutputFolder> prepareOutputFolder(const std::string& path) {
    auto folder = std::make_unique<OutputFolder>();
    folder->path = path.empty() ? "." : path;
    while (folder->path.size() > 1 && folder->path.back() == '/') folder->path.pop_back();
    struct stat info {};
    // This has to be asked before makeFolders runs, because afterwards the folder exists in both
    // cases.
    folder->created = stat(folder->path.c_str(), &info) != 0;
    int error = 0;
    if (!makeFolders(folder->path, &error))
        throw Failure("Cannot use " + folder->path + " as the output folder: " + errnoText(error) +
                      ".");
    // Creating an entry in a folder takes both write and search permission, so both are asked for.
    if (access(folder->path.c_str(), W_OK | X_OK) != 0)
        throw Failure("Cannot write to the output folder " + folder->path + ": " +
                      errnoText(errno) + ".");
    return folder;
}

// A private folder inside the output folder where the plugin writes each picture; the host
// moves the finished file to its final name. Removed with whatever is left in it.
class StagingFolder {
public:
    // Lying inside the output folder, the staged files can normally be renamed to their final
    // names without copying any data across file systems.
    explicit StagingFolder(const std::string& outputFolder) {
        std::string path = outputFolder + "/.zorv-staging-XXXXXX";
        // mkdtemp replaces the six X characters in the string itself, so `path` holds the real
        // name only after this call. The folder it makes is open to its owner alone.
        if (mkdtemp(path.data()) == nullptr)
            throw Failure("Cannot write to the output folder " + outputFolder + ": " +
                          errnoText(errno) + ".");
        fPath = path;
        // Registered only once the folder exists and its name is known. From here on a signal that
        // ends the run also takes the folder away.
        fGuard = std::make_unique<RemoveOnSignal>(fPath, true);
    }
    // The body runs before fGuard is destroyed, so the folder stays registered for removal on a
    // signal while it is being emptied.
    ~StagingFolder() {
        if (DIR* dir = opendir(fPath.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                // The name is taken relative to the open folder. The flag 0 unlinks files but not
                // subfolders, and rmdir below needs the folder to be empty.
                unlinkat(dirfd(dir), entry->d_name, 0);
            }
            closedir(dir);
        }
        rmdir(fPath.c_str());
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    std::unique_ptr<RemoveOnSignal> fGuard;
};

// Checks that files can be created in the folder (root passes access(), so try it).
void checkWritable(const std::string& folder) {
    std::string probe = folder + "/.zorv-probe-XXXXXX";
    // mkstemp creates a new file under an unused name, so the probe cannot hit one of the user's
    // files. It is closed and unlinked again at once.
    int fd = mkstemp(probe.data());
    if (fd < 0)
        throw Failure("Cannot write to the output folder " + folder + ": " + errnoText(errno) +
                      ".");
    close(fd);
    unlink(probe.c_str());
}

// Shows, while a picture arrives, how much of it is in (stat of the staging file every
// 100 ms), on the status line of a terminal.
class ProgressWatcher {
public:
    // Without a status line no thread is started, and the destructor then has nothing to join. The
    // thread starts last, when the start time and the first status text are already set.
    ProgressWatcher(Console& console, std::string file, std::string label)
        : fConsole(console), fFile(std::move(file)), fLabel(std::move(label)) {
        if (!fConsole.statusLines()) return;
        fStart = std::chrono::steady_clock::now();
        fConsole.status(fLabel + " ...");
        fThread = std::thread([this] { watch(); });
    }
    ~ProgressWatcher() {
        // A thread that was never started is not joinable, which is how the destructor knows that
        // there is no status line to clear.
        if (!fThread.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(fLock);
            // Set under the lock so that the watcher cannot miss it between testing the flag and
            // going to sleep. The wake-up then ends the wait at once instead of after up to 100
            // ms.
            fStop = true;
        }
        fWake.notify_all();
        // The join comes before clearStatus, otherwise the thread could write one more line after
        // the status was cleared.
        fThread.join();
        fConsole.clearStatus();
    }
    ProgressWatcher(const ProgressWatcher&) = delete;
    ProgressWatcher& operator=(const ProgressWatcher&) = delete;

private:
    void watch() {
        std::unique_lock<std::mutex> lock(fLock);
        // The wait gives up the lock while it sleeps. It returns false after 100 ms, which makes
        // one round of the loop, and true once fStop is set. The predicate keeps a spurious
        // wake-up from counting as a round.
        while (!fWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return fStop; })) {
            struct stat info {};
            // Until the plugin has created the file there is no size to show, so the first status
            // text stays.
            if (stat(fFile.c_str(), &info) != 0) continue;
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
            double bytes = static_cast<double>(info.st_size);
            std::string line = fLabel + ": " + bytesText(bytes);
            // The rate is the average since the start and is left out for the first 0.2 s, when a
            // tiny divisor would make it jump. With 51200 bytes after 5 s the line ends in "50.0
            // KiB, 10.0 KiB/s".
            if (seconds > 0.2) line += ", " + bytesText(bytes / seconds) + "/s";
            fConsole.status(line);
        }
    }

    Console& fConsole;
    std::string fFile;
    std::string fLabel;
    std::chrono::steady_clock::time_point fStart;
    std::mutex fLock;
    std::condition_variable fWake;
    bool fStop = false;
    // Declared last, so the members that watch() uses exist before a thread can run.
    std::thread fThread;
};

// Moves the finished file to its final name: never over an existing file unless `force`.
// 0, or the errno (EEXIST when the name was taken meanwhile).
int moveIntoPlace(const std::string& staged, const std::string& target, bool force) {
    int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);  // the data is on disk before the name says the file is complete
        close(fd);
    }
    // rename replaces an existing file in one step, so the target name shows either the old file
    // or the whole new one.
    if (force) return rename(staged.c_str(), target.c_str()) == 0 ? 0 : errno;
    // Checks and renames in a single step. A separate check first would leave a gap in which
    // another program could take the name.
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean that the kernel or the file system lacks the call or its flag. Other
    // errors, EEXIST among them, go back to the caller as they are.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name just as well.
    if (link(staged.c_str(), target.c_str()) != 0) return errno;
    // After link() the file has two names, and dropping the staged one completes the move.
    unlink(staged.c_str());
    return 0;
}

bool pathTaken(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link that points nowhere still counts as a taken
    // name.
    return lstat(path.c_str(), &info) == 0;
}

// ---- the import steps shared by list, thumbs, get and demo ----

std::vector<std::string> readNames(PluginHost& host, int count) {
    // The name of picture n ends up at index n - 1. Ctrl-C is looked at before each name, so a
    // long listing can be stopped part-way.
    std::vector<std::string> names;
    for (int number = 1; number <= count; ++number) {
        stopIfAsked();
        names.push_back(host.pictureName(number));
    }
    return names;
}

void printListing(Console& console, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        console.result(std::to_string(i + 1) + "\t" + printable(names[i]));
}

// Thumbnails as PNG files and a contact sheet in `folder`. The number of thumbnails that
// did not decode.
int importThumbnails(Console& console, PluginHost& host, const std::string& folder,
                     const std::vector<int>& numbers, const std::vector<std::string>& names) {
    // Owns the bitmaps until the contact sheet is written, since `items` holds only plain pointers
    // to them.
    std::vector<Thumbnail> thumbs;
    std::vector<SheetItem> items;
    int failures = 0;
    for (int number : numbers) {
        stopIfAsked();
        const std::string& name = names[static_cast<size_t>(number - 1)];
        if (console.statusLines())
            console.status("Thumbnail " + std::to_string(number) + " of " +
                           std::to_string(numbers.size()) + " ...");
        Thumbnail thumb = host.thumbnail(number);
        console.clearStatus();
        // A thumbnail that does not decode is counted and passed over, whereas a PNG that cannot
        // be written ends the command.
        if (!thumb.bitmap) {
            console.message("zorv: the thumbnail of picture " + std::to_string(number) + " (" +
                            printable(name) + ") could not be decoded, so it was skipped.");
            ++failures;
        } else {
            std::string path = folder + "/thumb-" + std::to_string(number) + ".png";
            std::string error;
            if (!writeBitmapPng(*thumb.bitmap, path, &error))
                throw Failure("Cannot write " + path + ": " + error + ".");
            console.result(path);
        }
        // The pointer is taken before the thumbnail is moved into `thumbs`. A failed thumbnail
        // goes into the sheet's list too, with a null bitmap, so its number and name are still
        // passed on.
        items.push_back(SheetItem{number, name, thumb.bitmap.get()});
        thumbs.push_back(std::move(thumb));
    }
    std::string sheet = folder + "/contact-sheet.png";
    std::string error;
    if (!writeContactSheet(items, sheet, &error))
        throw Failure("Cannot write " + sheet + ": " + error + ".");
    console.result(sheet);
    return failures;
}

// What happened to the chosen pictures. `paths` holds the final names of the saved ones in
// download order. Skipped pictures do not make a command fail, failed ones do.
struct ImportResult {
    int saved = 0;
    int skipped = 0;
    int failed = 0;
    std::vector<std::string> paths;
};

// `names` must cover the whole listing, because the file names are worked out from all of it and
// looked up by picture number. A picture that cannot be moved into place is counted and the loop
// goes on; a failed download ends it.
ImportResult importPictures(Console& console, PluginHost& host, const std::string& folder,
                            const std::vector<int>& numbers, const std::vector<std::string>& names,
                            bool force) {
    StagingFolder staging(folder);
    const std::vector<std::string> fileNames = assignFileNames(names);
    ImportResult result;
    size_t position = 0;
    for (int number : numbers) {
        stopIfAsked();
        ++position;
        const std::string target = folder + "/" + fileNames[static_cast<size_t>(number - 1)];
        // Checked before the download so that no time is spent on a picture that would be skipped.
        // It also covers a number given twice: the second time the target exists, unless `force`
        // is set.
        if (!force && pathTaken(target)) {
            console.message("zorv: skipped picture " + std::to_string(number) + ": " + target +
                            " already exists (--force replaces it).");
            ++result.skipped;
            continue;
        }
        // This must be the name under which the plugin writes the picture, because the progress
        // display, the cleanup and the move all look for it here.
        const std::string staged = staging.path() + "/Image " + std::to_string(number);
        // Registered before the download starts, so that a half-received file is removed too. A
        // folder can only be removed on a signal once the files in it are gone.
        RemoveOnSignal stagedGuard(staged, false);
        {
            // The inner block ends the watcher before anything else is printed, so messages and
            // results do not mix with the status line.
            ProgressWatcher progress(
                console, staged,
                "Picture " + std::to_string(position) + " of " + std::to_string(numbers.size()));
            try {
                host.download(number, staging.path());
            } catch (const CommandError&) {
                // A partial picture is dropped before the error goes on to the caller, where it
                // ends the command.
                unlink(staged.c_str());
                throw;
            }
        }
        // The download can return without an error and still leave no file, so the file itself is
        // looked for.
        if (!pathTaken(staged))
            throw Failure("Picture " + std::to_string(number) + " could not be written in " +
                          folder + ".");
        int error = moveIntoPlace(staged, target, force);
        // The name was free before the download but was taken while it ran. This counts as
        // skipped, just like a file that was there from the start.
        if (error == EEXIST) {
            console.message("zorv: skipped picture " + std::to_string(number) + ": " + target +
                            " appeared while it was downloaded (--force replaces it).");
            unlink(staged.c_str());
            ++result.skipped;
            continue;
        }
        if (error != 0) {
            console.message("zorv: cannot save picture " + std::to_string(number) + " as " +
                            target + ": " + errnoText(error) + ".");
            unlink(staged.c_str());
            ++result.failed;
            continue;
        }
        console.result(target);
        result.paths.push_back(target);
        ++result.saved;
    }
    return result;
}

std::string countText(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Skipped and failed pictures are mentioned only when there are some: 3 saved and 1 skipped gives
// "Saved 3 pictures, skipped 1 that was already there."
void reportImport(Console& console, const ImportResult& result) {
    std::string line = "Saved " + countText(result.saved, "picture", "pictures");
    if (result.skipped > 0)
        line +=
            ", skipped " + countText(result.skipped, "that was", "that were") + " already there";
    if (result.failed > 0) line += ", " + std::to_string(result.failed) + " could not be saved";
    console.message(line + ".");
}

void printSettings(Console& console) {
    std::string path = settingsFilePath();
    // Reads the settings anew, so after a save or a closed window it shows what is stored rather
    // than what was asked for.
    PortSettings settings = loadSavedSettings();
    console.result("port: " + describePort(settings.port));
    console.result("speed: " + std::to_string(settings.bps()) + " bps");
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        console.result("file: " + path);
    else
        console.result("file: " + path + " (not written yet: these are the defaults)");
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
// After the last part `start` is one past the size, which ends the loop.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

sim::Fault faultOf(const std::string& kind) {
    std::optional<sim::Fault> fault = sim::parseFault(kind);
    if (!fault)
        throw UsageError("The fault kind " + printable(kind) +
                         " is unknown: use bad-checksum, wrong-sequence, resend, drop, "
                         "lose-command, garble, silent or hangup.");
    return *fault;
}

}  // namespace

// Checks the form only and needs no picture count, so commands call it before they make a folder
// or open a session. resolveSelection checks the upper limit later.
void checkSelection(const Selection& selection) {
    if (selection.all && !selection.numbers.empty())
        throw UsageError("Give either --all or picture numbers, not both.");
    for (const std::string& text : selection.numbers) {
        // Nine digits at most keep the value within an int, as 999999999 is below 2147483647.
        // Signs and spaces are refused, while leading zeros pass, so "007" means picture 7.
        bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits)
            throw UsageError(printable(text) +
                             " is not a picture number: give numbers counted from 1, as zorv "
                             "list shows them.");
        if (std::atoi(text.c_str()) < 1)
            throw UsageError("There is no picture " + text + ": pictures count from 1.");
    }
}

std::vector<int> resolveSelection(const Selection& selection, int count) {
    checkSelection(selection);
    std::vector<int> numbers;
    // No numbers means all pictures, with or without --all. On an empty stick the result is an
    // empty list, not an error.
    if (selection.numbers.empty()) {
        for (int number = 1; number <= count; ++number) numbers.push_back(number);
        return numbers;
    }
    for (const std::string& text : selection.numbers) {
        int number = std::atoi(text.c_str());
        if (count == 0)
            throw UsageError("There is no picture " + text +
                             ": the Memory Stick holds no pictures.");
        if (number > count)
            throw UsageError("There is no picture " + text + ": the Memory Stick holds " +
                             (count == 1 ? std::string("only picture 1")
                                         : "pictures 1 to " + std::to_string(count)) +
                             ".");
        // The order given by the user and repeated numbers are kept, so "3 1 3" gives 3, 1, 3.
        numbers.push_back(number);
    }
    return numbers;
}

int runInfo(Console& console, const GlobalOptions& options) {
    // The plugin is loaded but no session is opened, so this works without a reader.
    PluginHost host(pluginPathOf(options), console, options.verbose);
    const EntryPoints& api = host.api();
    version_info version;
    std::memset(&version, 0, sizeof version);
    api.getPluginVersion(version);
    std::vector<std::string> cameras;
    api.getSupportedCameras(cameras);
    std::map<char*, char*> level3;
    api.getLevel3FunctionNames(level3);
    // The text fields have a fixed size and may fill it without a closing zero, so the length is
    // capped at the size of the field.
    auto field = [](const char* text, size_t size) {
        return std::string(text, strnlen(text, size));
    };
    console.result("plugin: " + host.pluginPath());
    console.result("API revision: " + std::to_string(api.get_ZORV_API_Revision()));
    console.result("version: " + std::to_string(version.major) + "." +
                   std::to_string(version.middle) + "." + std::to_string(version.minor));
    console.result("legal notice: " +
                   printable(field(version.short_info, sizeof version.short_info)));
    console.result("about: " + printable(field(version.long_info, sizeof version.long_info)));
    for (const std::string& camera : cameras)
        console.result("supported camera: " + printable(camera));
    return kExitOk;
}

int runPorts(Console& console) {
    std::vector<BSerialPort::DeviceInfo> ports = BSerialPort::ListDevices();
    if (ports.empty()) {
        console.message(
            "No serial ports were found on this machine; to name some, set ZORV_SERIAL_PORTS "
            "to their device paths, separated by colons (for example "
            "ZORV_SERIAL_PORTS=/dev/ttyUSB0).");
        // Finding no port is an answer and not a failure, so the exit code is still that of
        // success.
        return kExitOk;
    }
    for (const BSerialPort::DeviceInfo& port : ports) {
        std::string line = port.name + "\t" + port.path;
        if (!port.description.empty()) line += "\t" + printable(port.description);
        console.result(line);
    }
    return kExitOk;
}

int runConfig(Console& console, const GlobalOptions& options,
              const std::optional<std::string>& port, const std::optional<int>& speedIndex,
              bool window) {
    // The same option names mean different things before and after the command word, so the
    // one-run form is refused here instead of being ignored.
    if (options.port || options.speedIndex)
        throw UsageError(
            "--port and --speed before the command choose a port for one run only; to save "
            "them, use zorv config --port NAME --speed BPS.");
    if (window) {
        if (port || speedIndex)
            throw UsageError("Use either --window or --port/--speed, not both.");
#ifdef ZORV_HAVE_WINDOW
        // Asked before the plugin is loaded, so a machine without a display gets a message that
        // names the other way.
        if (!display_available())
            throw Failure(
                "There is no display to show the window on; save the settings with zorv config "
                "--port NAME --speed BPS instead.");
        PluginHost host(pluginPathOf(options), console, options.verbose);
        BRect screen = screen_frame();
        BPoint center((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
        BWindow* configWindow = host.api().configurePlugin(&center);
        if (configWindow == nullptr) throw Failure("The plugin did not make its window.");
        configWindow->Show();  // the window deletes itself when it quits
        // Blocks until the windows are closed. printSettings must come after it to show what the
        // user chose, and the host must live until then because the window comes from the plugin.
        wait_for_windows_closed();
        printSettings(console);
        return kExitOk;
#else
        throw Failure(
            "This zorv was built without windows; save the settings with zorv config "
            "--port NAME --speed BPS instead.");
#endif
    }
    if (port || speedIndex) {
        // Starts from the saved settings, so giving only the port leaves the saved speed as it is,
        // and the other way round.
        PortSettings settings = loadSavedSettings();
        if (port) {
            if (auto problem = portNameProblem(*port)) throw UsageError(*problem);
            settings.port = *port;
            // A name that starts with a slash is taken as a device path and not looked up. An
            // unknown name only brings a note, since the adapter may simply not be plugged in now.
            if ((*port)[0] != '/' && BSerialPort::DevicePathFor(port->c_str()).empty())
                console.message("Note: there is no serial port named " + *port +
                                " on this machine now (zorv ports lists them); saved anyway.");
        }
        if (speedIndex) settings.speedIndex = *speedIndex;
        saveSettings(settings);
    }
    printSettings(console);
    return kExitOk;
}

int runCheck(Console& console, const GlobalOptions& options) {
    // Opening the session is the whole check: if that fails, the exception leaves before the line
    // below can claim an answer. This is the one command that has each attempt announced.
    SessionRun session(console, options, true);
    const PortSettings& settings = session.host().settings();
    console.result("The reader answered on " + describePort(settings.port) + " and now talks at " +
                   std::to_string(settings.bps()) + " bps.");
    return kExitOk;
}

int runList(Console& console, const GlobalOptions& options) {
    SessionRun session(console, options, false);
    int count = session.host().countPictures();
    if (count == 0) console.message("The Memory Stick holds no pictures.");
    printListing(console, readNames(session.host(), count));
    return kExitOk;
}

int runThumbs(Console& console, const GlobalOptions& options, const std::string& out,
              const Selection& selection) {
    // The selection and the folder are dealt with before the session, so a typing error or a
    // read-only folder shows up before the reader is contacted.
    checkSelection(selection);
    auto folder = prepareOutputFolder(out);
    checkWritable(folder->path);
    SessionRun session(console, options, false);
    int count = session.host().countPictures();
    std::vector<int> numbers = resolveSelection(selection, count);
    if (numbers.empty()) {
        console.message("The Memory Stick holds no pictures.");
        return kExitOk;
    }
    // Sized for all pictures so that it can be indexed by number, but only the chosen names are
    // fetched. The others stay empty and are not used.
    std::vector<std::string> names(static_cast<size_t>(count));
    for (int number : numbers) {
        stopIfAsked();
        names[static_cast<size_t>(number - 1)] = session.host().pictureName(number);
    }
    // Up to here an exception or an early return takes a newly made, still empty folder away
    // again.
    folder->keep = true;
    int failures = importThumbnails(console, session.host(), folder->path, numbers, names);
    return failures == 0 ? kExitOk : kExitFailure;
}

int runGet(Console& console, const GlobalOptions& options, const std::string& out,
           const Selection& selection, bool force) {
    checkSelection(selection);
    // Declared before the session, so it is destroyed after it.
    auto folder = prepareOutputFolder(out);
    checkWritable(folder->path);
    SessionRun session(console, options, false);
    int count = session.host().countPictures();
    std::vector<int> numbers = resolveSelection(selection, count);
    if (count == 0) console.message("The Memory Stick holds no pictures.");
    // Names come from the whole listing, so a picture maps to the same file every time.
    std::vector<std::string> names = readNames(session.host(), count);
    folder->keep = true;
    ImportResult result =
        importPictures(console, session.host(), folder->path, numbers, names, force);
    reportImport(console, result);
    return result.failed == 0 ? kExitOk : kExitFailure;
}

int runDemo(Console& console, const GlobalOptions& options, const std::string& out) {
    auto folder = prepareOutputFolder(out.empty() ? "zorv-demo" : out);
    checkWritable(folder->path);
    // Declared outside the inner block so that it outlives the session that talks to it.
    sim::VirtualReader reader{sim::Options{}};
    std::string error;
    if (!reader.start(&error)) throw Failure("Cannot start the virtual reader: " + error);
    console.message("A virtual reader with sample pictures is on " + reader.devicePath() +
                    "; zorv talks to it at 115200 bps.");
    GlobalOptions demo = options;
    // With both port and speed set, sessionSettings does not read the saved file, and the run uses
    // one-off settings.
    demo.port = reader.devicePath();
    demo.speedIndex = kDefaultSpeedIndex;
    ImportResult result;
    int thumbFailures = 0;
    {
        // The block closes the session before reader.stop(), so the reader is still there to
        // answer while it closes.
        SessionRun session(console, demo, false);
        int count = session.host().countPictures();
        std::vector<std::string> names = readNames(session.host(), count);
        console.message("The reader holds " + countText(count, "picture:", "pictures:"));
        printListing(console, names);
        std::vector<int> all = resolveSelection(Selection{}, count);
        folder->keep = true;
        console.message("Thumbnails and the contact sheet:");
        thumbFailures = importThumbnails(console, session.host(), folder->path, all, names);
        console.message("The pictures:");
        // `force` is false here, so a second demo into the same folder skips the pictures that are
        // already there and still succeeds.
        result = importPictures(console, session.host(), folder->path, all, names, false);
        reportImport(console, result);
    }
    reader.stop();
    std::string where = folder->path;
    // Gives the full path for the closing lines. If it cannot be worked out, the path as given is
    // shown. The returned buffer comes from malloc and has to be freed.
    if (char* real = realpath(folder->path.c_str(), nullptr)) {
        where = real;
        std::free(real);
    }
    console.result("");
    console.result("Look at the contact sheet " + where + "/contact-sheet.png");
    console.result("and the pictures in " + where + "/.");
    return thumbFailures == 0 && result.failed == 0 ? kExitOk : kExitFailure;
}

int runSim(Console& console, const SimCommandOptions& options) {
    sim::Options simOptions;
    if (!options.folder.empty()) {
        std::string error;
        std::optional<sim::PictureStore> store =
            sim::PictureStore::fromFolder(options.folder, &error);
        // The store is empty when the folder could not be used, and `error` then holds the reason.
        // Without a folder the default store of the options stays in place.
        if (!store) throw Failure(error);
        simOptions.store = std::move(*store);
    }
    if (options.blockSize < 1 || options.blockSize > 16000)
        throw UsageError("The block size " + std::to_string(options.blockSize) +
                         " is outside 1 to 16000 bytes.");
    simOptions.blockSize = options.blockSize;
    simOptions.pace = options.pace;
    for (const std::string& rule : options.faults) {
        // Split at the first "@": "hangup@12" gives the kind "hangup" and the count 12. "drop",
        // "drop@", "drop@0" and "drop@1@2" are all refused.
        size_t at = rule.find('@');
        std::string count = at == std::string::npos ? "" : rule.substr(at + 1);
        if (at == std::string::npos || count.empty() || count.size() > 9 ||
            count.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(count.c_str()) < 1)
            throw UsageError("The fault " + printable(rule) +
                             " is not KIND@N (for example hangup@12, N counting replies from 1).");
        simOptions.rules.push_back(
            sim::FaultRule{faultOf(rule.substr(0, at)), std::atoi(count.c_str())});
    }
    if ((options.seed || !options.kinds.empty()) && !options.randomRate)
        throw UsageError("--seed and --kinds go with --random-faults RATE.");
    if (options.randomRate) {
        double rate = *options.randomRate;
        // Written as a negated range so that NaN is refused too, since each comparison with it is
        // false.
        if (!(rate >= 0 && rate <= 1)) throw UsageError("The fault rate must lie between 0 and 1.");
        sim::RandomFaults random;
        random.rate = rate;
        if (options.seed) random.seed = *options.seed;
        // The default list leaves out silent and hangup, so those two come at random only when
        // they are named.
        std::string kinds = options.kinds.empty()
                                ? "bad-checksum,wrong-sequence,resend,drop,lose-command,garble"
                                : options.kinds;
        for (const std::string& kind : splitList(kinds, ',')) random.kinds.push_back(faultOf(kind));
        simOptions.random = random;
    }
    simOptions.logPath = options.logPath;
    simOptions.linkPath = options.linkPath;

    // The reader's thread inherits the blocked signals; this thread takes them with sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must happen before reader.start(), because a thread takes over the mask of the one that
    // makes it. Were the signals not blocked, one could end the process instead of waiting for
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    sim::VirtualReader reader(std::move(simOptions));
    std::string error;
    if (!reader.start(&error)) throw Failure("Cannot start the virtual reader: " + error);
    // The device path goes out as a result and the explanation as a message, so the path stands on
    // a line of its own.
    console.result(reader.devicePath());
    console.message("The virtual reader is serving on " + reader.devicePath() +
                    "; Ctrl-C stops it.");
    int received = 0;
    // This thread sleeps here while the reader serves on its own. Either of the two signals ends
    // the wait, and the command then finishes normally with a success code.
    sigwait(&signals, &received);
    reader.stop();
    // Taken after the stop, so the counts are no longer changing.
    sim::Stats stats = reader.stats();
    console.message("The virtual reader stopped after " + std::to_string(stats.commands) +
                    " commands and " + std::to_string(stats.replies) + " replies.");
    return kExitOk;
}

}  // namespace zorv::host
