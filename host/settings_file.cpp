/*
 * Keeps the port and speed in the text file the plugin reads, and checks such values when the user
 * gives them. Loading finds the directory, reads a bounded amount and parses it into PortSettings;
 * saving first reads the same way, so that other entries survive, and then puts a complete new
 * file in place of the old. For a single run, a temporary folder stands in for the settings
 * directory through XDG_CONFIG_HOME. That variable belongs to the whole process, so while it is
 * changed the functions here look in the temporary folder too.
 */
#include "settings_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace zorv::host {

namespace {

constexpr const char* kSettingsFile = "zorv.kodakdc210.prefs";

// A final newline adds no empty line, but empty lines in between are kept because they count as
// entries: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string describeError(int error) {
    return std::strerror(error);
}

}  // namespace

PrefsFile PrefsFile::parse(const std::string& text) {
    PrefsFile prefs;
    std::vector<std::string> lines = splitLines(text);
    if (lines.empty()) return prefs;
    // The header starts with the entry count, so "2 line(s):" gives 2. Reading stops at that count
    // or at the end of the file, whichever comes first; a header without a number gives no
    // entries.
    long count = std::strtol(lines[0].c_str(), nullptr, 10);
    for (long k = 1; k <= count && static_cast<size_t>(k) < lines.size(); ++k) {
        const std::string& line = lines[static_cast<size_t>(k)];
        PrefEntry entry;
        size_t equals = line.find('=');
        // A line without "=" is kept whole and flagged, so that format() can write it back
        // unchanged.
        if (equals == std::string::npos) {
            entry.key = line;
            entry.hasSeparator = false;
        } else {
            size_t keyEnd = equals;
            // At most one space goes from each side of the first "=", matching what format() adds.
            // "speed = 4" gives "speed" and "4"; further spaces, and any later "=", stay in the
            // text.
            if (keyEnd > 0 && line[keyEnd - 1] == ' ') --keyEnd;
            size_t valueStart = equals + 1;
            if (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
            entry.key = line.substr(0, keyEnd);
            entry.value = line.substr(valueStart);
        }
        prefs.entries.push_back(entry);
    }
    return prefs;
}

// The count in the header comes from the entries themselves, so it always agrees with the lines
// that follow, as parse() needs.
std::string PrefsFile::format() const {
    std::string text = std::to_string(entries.size()) + " line(s):\n";
    for (const PrefEntry& entry : entries) {
        text += entry.key;
        if (entry.hasSeparator) text += " = " + entry.value;
        text += '\n';
    }
    return text;
}

const std::string* PrefsFile::find(const std::string& key) const {
    for (const PrefEntry& entry : entries)
        if (entry.hasSeparator && entry.key == key) return &entry.value;
    return nullptr;
}

// Changes the first entry with this key, the same one find() returns, so a duplicate further down
// has no effect on what is read back.
void PrefsFile::set(const std::string& key, const std::string& value) {
    for (PrefEntry& entry : entries) {
        if (entry.hasSeparator && entry.key == key) {
            entry.value = value;
            return;
        }
    }
    entries.push_back(PrefEntry{key, value, true});
}

// The position in kSpeeds, not the rate, is what gets saved, so reordering that table would change
// the meaning of existing files.
std::optional<int> speedIndexForBps(uint32_t bps) {
    for (size_t i = 0; i < kSpeeds.size(); ++i)
        if (kSpeeds[i] == bps) return static_cast<int>(i);
    return std::nullopt;
}

// Written out by hand, so a change to kSpeeds needs one here too.
std::string speedChoices() {
    return "9600, 19200, 38400, 57600 or 115200";
}

PortSettings settingsFromPrefs(const PrefsFile& prefs) {
    PortSettings settings;
    if (const std::string* port = prefs.find("serialport")) settings.port = *port;
    if (const std::string* speed = prefs.find("speed")) {
        // Only the first eight characters take part, as in the plugin's store.
        long index = std::strtol(speed->substr(0, 8).c_str(), nullptr, 10);
        settings.speedIndex = index >= 0 && index < static_cast<long>(kSpeeds.size())
                                  ? static_cast<int>(index)
                                  : kDefaultSpeedIndex;
    }
    return settings;
}

std::string settingsDirectory() {
    // The rule the platform's find_directory follows, without its need for the folder to
    // exist: a folder that is not there yet still has a name to show and to create.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is ignored, here and for HOME, so the result does not depend on
    // the current folder.
    if (config != nullptr && config[0] == '/') return config;
    std::string home;
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') {
        home = env;
    } else {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf may return -1 when it knows no limit, hence the fixed size.
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        // getpwuid_r returns 0 even when the user has no entry, so the result pointer has to be
        // tested as well.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        throw Failure(
            "There is no settings directory: set HOME or XDG_CONFIG_HOME to an absolute path.");
    return home + (home.back() == '/' ? "" : "/") + ".config";
}

std::string settingsFilePath() {
    return settingsDirectory() + "/" + kSettingsFile;
}

// Ends in one of three ways: text is set, missing is set, or problem holds the reason. Callers
// treat a missing file as empty and the last case as an error.
FileText readRegularFile(const std::string& path, size_t limit) {
    FileText result;
    auto fail = [&result](int error) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        result.missing = error == ENOENT || error == ENOTDIR;
        if (!result.missing) result.problem = describeError(error);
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
    // Checks the opened file itself, since the path may have come to name something else after the
    // first stat.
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
        // With a limit of 10 and 10 bytes read, this asks for 1 more. The request is at least one
        // byte inside the loop, so a result of 0 can only mean the end of the file.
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

// Readers see either the old file or the complete new one, because the text goes to a temporary
// file that is then renamed over the path. On failure the old file is left as it was.
bool writeFileAtomically(const std::string& path, const std::string& text, int* error) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // Placed in the same folder because rename cannot cross file systems. mkstemp replaces the X's
    // in this string, which then holds the real name for the rename and the unlink.
    std::string temp = folder + "/." + leaf + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = errno;
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        // write may take only part of the text, so the loop goes on from what was accepted.
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            ok = false;
        else
            done += static_cast<size_t>(put);
    }
    // mkstemp creates the file readable by its owner alone; this gives it ordinary file
    // permissions.
    if (ok && fchmod(fd, 0644) != 0) ok = false;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        *error = errno;
        unlink(temp.c_str());
    }
    return ok;
}

// Creates each prefix in turn: "/a/b" tries "/a", then "/a/b". Folders that already exist keep
// their own mode.
bool makeFolders(const std::string& path, int* error, unsigned mode) {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        // EEXIST also comes back when a plain file has the name, which is why the finished path is
        // checked for being a folder after the loop.
        if (mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            *error = errno;
            return false;
        }
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    return true;
}

PortSettings loadSavedSettings() {
    std::string path = settingsFilePath();
    FileText file = readRegularFile(path, kMaxSettingsFileBytes);
    if (!file.text && !file.missing)
        throw Failure("Cannot read the settings file " + path + ": " + file.problem + ".");
    // A longer file is read as far as the plugin's store would ever look.
    return settingsFromPrefs(PrefsFile::parse(file.text.value_or("")));
}

void saveSettings(const PortSettings& settings) {
    std::string folder = settingsDirectory();
    std::string path = folder + "/" + kSettingsFile;
    int error = 0;
    FileText file = readRegularFile(path, kMaxSettingsFileBytes);
    if (!file.text && !file.missing)
        throw Failure("Cannot read the settings file " + path + ": " + file.problem + ".");
    // Rewriting a file read only in part could drop what lies beyond the part.
    if (file.truncated)
        throw Failure("The settings file " + path + " is longer than " +
                      std::to_string(kMaxSettingsFileBytes / 1024) +
                      " KiB, more than any settings file holds, so nothing was saved.");
    PrefsFile prefs = PrefsFile::parse(file.text.value_or(""));
    // Each comparison adds 1 for a key not yet in the file. Replacing an existing value needs no
    // room, so a full file can still be updated.
    size_t newKeys = (prefs.find("serialport") == nullptr) + (prefs.find("speed") == nullptr);
    if (prefs.entries.size() + newKeys > kPrefsCapacity)
        throw Failure("The settings file " + path + " already holds " +
                      std::to_string(prefs.entries.size()) +
                      " entries, and the plugin reads no more than " +
                      std::to_string(kPrefsCapacity) + ", so nothing was saved.");
    prefs.set("serialport", settings.port);
    prefs.set("speed", std::to_string(settings.speedIndex));
    if (!makeFolders(folder, &error, 0700))  // settings are private to the user
        throw Failure("Cannot create the settings directory " + folder + ": " +
                      describeError(error) + ".");
    // A settings file kept as a link elsewhere (dotfiles) stays a link: replace its target.
    std::string target = path;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // A rename onto the link would replace the link itself. If the link leads nowhere,
        // realpath fails and the link is replaced by a regular file.
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (!writeFileAtomically(target, prefs.format(), &error))
        throw Failure("Cannot write the settings file " + path + ": " + describeError(error) + ".");
}

std::string settingsFileText(const PortSettings& settings) {
    PrefsFile prefs;
    prefs.set("serialport", settings.port);
    prefs.set("speed", std::to_string(settings.speedIndex));
    return prefs.format();
}

std::optional<std::string> portNameProblem(const std::string& name) {
    if (name.empty()) return "The port name is empty: give a name such as serial1 or a path.";
    // Tested first because a newline would break the one-entry-per-line format, and because the
    // later messages print the name unescaped. The unsigned type keeps bytes above 0x7f from
    // counting as negative and so as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return "The port name " + printable(name) + " holds control characters.";
    if (name.size() > kMaxPortNameBytes)
        return "The port name " + name + " is " + std::to_string(name.size()) +
               " bytes long, and the settings file holds at most " +
               std::to_string(kMaxPortNameBytes) + ".";
    // A relative path such as dev/ttyS0 is refused.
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
    // strtoul alone would accept leading spaces, a sign or trailing text, so the first character
    // and the end are tested. The range test comes before the cast, where 4294976896 would
    // otherwise wrap round to 9600.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 &&
        value <= UINT32_MAX)
        index = speedIndexForBps(static_cast<uint32_t>(value));
    if (!index)
        throw UsageError("The speed " + printable(text) + " is not one the reader knows: use " +
                         speedChoices() + ".");
    return *index;
}

OneOffSettings::OneOffSettings(const PortSettings& settings) {
    if (auto problem = portNameProblem(settings.port)) throw UsageError(*problem);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    std::string folder = base + "/zorv-session-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        throw Failure("Cannot create a folder for this run's settings in " + base + ": " +
                      describeError(errno) + ".");
    fFolder = folder;
    // Each guard is set up before the next step, and the file's guard before the file exists, so a
    // signal in between still finds its path registered for removal.
    fFolderGuard = std::make_unique<RemoveOnSignal>(fFolder, true);
    fFile = fFolder + "/" + kSettingsFile;
    fFileGuard = std::make_unique<RemoveOnSignal>(fFile, false);
    int error = 0;
    if (!writeFileAtomically(fFile, settingsFileText(settings), &error)) {
        // The destructor does not run when the constructor throws, so the folder is removed here.
        rmdir(fFolder.c_str());
        throw Failure("Cannot write this run's settings in " + fFolder + ": " +
                      describeError(error) + ".");
    }
    // Remembered before it is overwritten; an unset variable stays distinct from an empty one, so
    // the destructor can restore either state.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) fOldValue = old;
    setenv("XDG_CONFIG_HOME", fFolder.c_str(), 1);
}

OneOffSettings::~OneOffSettings() {
    if (fOldValue)
        setenv("XDG_CONFIG_HOME", fOldValue->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // The file goes first, since rmdir removes only an empty folder.
    unlink(fFile.c_str());
    rmdir(fFolder.c_str());
}

}  // namespace zorv::host
