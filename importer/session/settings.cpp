#include "importer/session/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "durable/folders.h"
#include "importer/errors.h"
#include "host_interface/host_contract.h"
#include "settings/port_prefs.h"

namespace zorv::importer {

namespace {

// What readRegularFile found at a path.
struct FileText {
    std::optional<std::string> text;  // nullopt: missing, or it cannot be read
    bool missing = false;             // there is no file of that name
    bool truncated = false;           // longer than the limit: `text` holds its start
    std::string problem;              // why it cannot be read ("Permission denied", ...)
};

// Reads at most `limit` bytes of a regular file. Anything else (a folder, a FIFO, a device,
// a link to one) is refused without being read, and never blocks. The store reads whatever
// it is given; this tells the user first when the file is not one it should read.
FileText readRegularFile(const std::string& path, size_t limit) {
    FileText result;
    auto fail = [&result](int error) {
        result.missing = error == ENOENT || error == ENOTDIR;
        if (!result.missing) result.problem = errnoText(error);
        return result;
    };
    auto notRegular = [&result](mode_t mode) {
        result.problem = S_ISDIR(mode) ? "it is a folder" : "it is not a regular file";
        return result;
    };
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return fail(errno);
    if (!S_ISREG(info.st_mode)) return notRegular(info.st_mode);
    // Non-blocking, so a FIFO put there since the stat cannot hold the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno);
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        return fail(error);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return notRegular(info.st_mode);
    }
    std::string text;
    char buffer[4096];
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    while (text.size() <= limit) {
        size_t want = std::min(sizeof buffer, limit + 1 - text.size());
        ssize_t got = read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            close(fd);
            return fail(error);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (text.size() > limit) {
        text.resize(limit);
        result.truncated = true;
    }
    result.text = std::move(text);
    return result;
}

// The file as far as it can be read, or CommandError naming why it cannot.
FileText checkedSettingsFile(const std::string& path) {
    FileText file = readRegularFile(path, kMaxSettingsFileBytes);
    if (!file.text && !file.missing)
        throw failure("Cannot read the settings file " + path + ": " + file.problem + ".");
    return file;
}

bool storeHolds(Pref_Saver& prefs, const char* key) {
    char scratch[1];
    return prefs.GetString(key, scratch, sizeof scratch) == 0;
}

}  // namespace

const int kDefaultSpeedIndex = static_cast<int>(settings::kDefaultSpeedIndex);

PortSettings::PortSettings() : PortSettings(settings::kDefaultPort, kDefaultSpeedIndex) {}

PortSettings::PortSettings(std::string port, int speedIndex)
    : port(std::move(port)), speedIndex(speedIndex) {}

uint32_t startBps() {
    return settings::kStartRate.bps;
}

uint32_t PortSettings::bps() const {
    const settings::Rate* rate = settings::RateForIndex(speedIndex);
    return rate != nullptr ? rate->bps : 0;
}

std::optional<int> speedIndexForBps(uint32_t bps) {
    const settings::Rate* rate = settings::RateForBps(bps);
    if (rate == nullptr) return std::nullopt;
    return static_cast<int>(rate->settingsIndex);
}

std::string speedChoices() {
    return settings::SpeedChoices();
}

std::string homeDirectory() {
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') return env;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string settingsDirectory() {
    // The rule the platform's find_directory follows, without its need for the folder to
    // exist: a folder that is not there yet still has a name to show and to create.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return config;
    std::string home = homeDirectory();
    if (home.empty())
        throw failure(
            "There is no settings directory: set HOME or XDG_CONFIG_HOME to an absolute path.");
    return home + (home.back() == '/' ? "" : "/") + ".config";
}

std::string settingsFilePath() {
    return settingsDirectory() + "/" + contract::kSettingsFileName;
}

PortSettings loadSavedSettings() {
    checkedSettingsFile(settingsFilePath());
    Pref_Saver prefs(contract::kSettingsFileName, settings::kPrefsCapacity);
    settings::PortPrefs saved = settings::ReadPortPrefs(prefs);
    PortSettings result;
    result.port = saved.port;
    result.speedIndex = static_cast<int>(saved.speedIndex);
    return result;
}

void saveSettings(const PortSettings& settings) {
    std::string folder = settingsDirectory();
    std::string path = folder + "/" + contract::kSettingsFileName;
    // Rewriting a file read only in part could drop what lies beyond the part.
    if (checkedSettingsFile(path).truncated)
        throw failure("The settings file " + path + " is longer than " +
                      std::to_string(kMaxSettingsFileBytes / 1024) +
                      " KiB, more than any settings file holds, so nothing was saved.");
    // Settings are private to the user.
    if (const int error = durable::makeFolders(folder, 0700))
        throw failure("Cannot create the settings directory " + folder + ": " + errnoText(error) +
                      ".");
    Pref_Saver prefs(contract::kSettingsFileName, settings::kPrefsCapacity);
    const int newKeys =
        !storeHolds(prefs, settings::kPortKey) + !storeHolds(prefs, settings::kSpeedKey);
    if (prefs.count + newKeys > prefs.capacity)
        throw failure("The settings file " + path + " already holds " +
                      std::to_string(prefs.count) + " entries, and the plugin reads no more than " +
                      std::to_string(prefs.capacity) + ", so nothing was saved.");
    if (!settings::WritePortPrefs(prefs, settings::PortPrefs{settings.port, settings.speedIndex}))
        throw failure("The settings file " + path + " cannot hold the port " +
                      printable(settings.port) + ", so nothing was saved.");
    errno = 0;
    if (prefs.SaveFile() != 0)
        throw failure("Cannot write the settings file " + path + ": " +
                      (errno != 0 ? errnoText(errno) : std::string("it could not be replaced")) +
                      ".");
}

std::optional<std::string> portNameProblem(const std::string& name) {
    if (name.empty()) return "The port name is empty: give a name such as serial1 or a path.";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return "The port name " + printable(name) + " holds control characters.";
    if (!settings::PortStorable(name))
        return "The port name " + name + " is " + std::to_string(name.size()) +
               " bytes long, and a line of the settings file holds a port name of at most " +
               std::to_string(settings::MaxPortNameBytes()) +
               " bytes, so the plugin could not read it back.";
    if (name[0] != '/' && name.find('/') != std::string::npos)
        return "The port " + name +
               " is neither a port name (such as serial1) nor an absolute device path.";
    return std::nullopt;
}

int parseSpeedArgument(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    std::optional<int> index;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 &&
        value <= UINT32_MAX)
        index = speedIndexForBps(static_cast<uint32_t>(value));
    if (!index)
        throw usageError("The speed " + printable(text) + " is not one the reader knows: use " +
                         speedChoices() + ".");
    return *index;
}

OneOffSettings::OneOffSettings(const PortSettings& settings) {
    if (auto problem = portNameProblem(settings.port)) throw usageError(*problem);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    std::string folder = base + "/zorv-session-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        throw failure("Cannot create a folder for this run's settings in " + base + ": " +
                      errnoText(errno) + ".");
    fFolder = folder;
    fFolderGuard = std::make_unique<RemovedBySignalHandler>(fFolder, true);
    fFile = fFolder + "/" + contract::kSettingsFileName;
    fFileGuard = std::make_unique<RemovedBySignalHandler>(fFile, false);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) fOldValue = old;
    // The store writes into the settings directory, so the variable points there first.
    setenv("XDG_CONFIG_HOME", fFolder.c_str(), 1);
    Pref_Saver prefs(contract::kSettingsFileName, settings::kPrefsCapacity);
    errno = 0;
    if (!settings::WritePortPrefs(prefs, settings::PortPrefs{settings.port, settings.speedIndex}) ||
        prefs.SaveFile() != 0) {
        int error = errno != 0 ? errno : EIO;
        restoreEnvironment();
        unlink(fFile.c_str());
        rmdir(fFolder.c_str());
        throw failure("Cannot write this run's settings in " + fFolder + ": " + errnoText(error) +
                      ".");
    }
}

OneOffSettings::~OneOffSettings() {
    restoreEnvironment();
    removeFiles();
}

void OneOffSettings::removeFiles() const {
    unlink(fFile.c_str());
    rmdir(fFolder.c_str());
}

OneRunChoice parseOneRunChoice(const std::optional<std::string>& port,
                               const std::optional<std::string>& speed) {
    OneRunChoice choice;
    if (port) {
        if (auto problem = portNameProblem(*port)) throw usageError(*problem);
        choice.port = *port;
    }
    if (speed) choice.speedIndex = parseSpeedArgument(*speed);
    return choice;
}

RunSettings::RunSettings(const OneRunChoice& choice) {
    if (!choice.port || !choice.speedIndex) fSettings = loadSavedSettings();
    if (!choice.any()) return;
    if (choice.port) fSettings.port = *choice.port;
    if (choice.speedIndex) fSettings.speedIndex = *choice.speedIndex;
    // Before any thread of the session runs: the plugin reads the folder from the environment.
    // (It refuses a port the settings file cannot hold.)
    fOneOff = std::make_unique<OneOffSettings>(fSettings);
}

void RunSettings::removeOneOffFiles() const {
    if (fOneOff) fOneOff->removeFiles();
}

void OneOffSettings::restoreEnvironment() {
    if (fOldValue)
        setenv("XDG_CONFIG_HOME", fOldValue->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace zorv::importer
