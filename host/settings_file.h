// The plugin's settings file, as the host reads and writes it: "zorv.kodakdc210.prefs" in
// the user's settings directory, a header line "N line(s):" and N lines "key = value". The
// host never links the plugin, so it reads the file by the same rules the plugin does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleanup.h"

namespace zorv::host {

struct PrefEntry {
    std::string key;
    std::string value;
    bool hasSeparator = true;  // false: a line without "=", written back as it stood
};

// The file's entries in file order.
class PrefsFile {
public:
    static PrefsFile parse(const std::string& text);
    std::string format() const;
    // The first entry with this key (exact comparison), or null.
    const std::string* find(const std::string& key) const;
    // Changes the first entry with this key in place, or appends one.
    void set(const std::string& key, const std::string& value);

    std::vector<PrefEntry> entries;
};

// The plugin's store holds at most this many entries.
constexpr size_t kPrefsCapacity = 10;
// The longest port name the plugin can save: "serialport = NAME" fits a 72-byte line.
constexpr size_t kMaxPortNameBytes = 58;

constexpr std::array<uint32_t, 5> kSpeeds = {9600, 19200, 38400, 57600, 115200};
constexpr int kDefaultSpeedIndex = 4;
constexpr const char* kDefaultPort = "serial1";

// The index (0 to 4) of a speed in bits per second, nullopt for any other number.
std::optional<int> speedIndexForBps(uint32_t bps);
// "9600, 19200, 38400, 57600 or 115200"
std::string speedChoices();

struct PortSettings {
    std::string port = kDefaultPort;
    int speedIndex = kDefaultSpeedIndex;
    uint32_t bps() const { return kSpeeds[static_cast<size_t>(speedIndex)]; }
};

// The two settings as the plugin loads them from these entries: "serialport" or "serial1";
// "speed" as an index (its first 8 characters, decimal), 0 to 4, anything else 115200.
PortSettings settingsFromPrefs(const PrefsFile& prefs);

// The user's settings directory: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string settingsDirectory();
std::string settingsFilePath();

// The saved settings (defaults for what is missing, or when there is no file). Throws
// CommandError when the file is there but cannot be read: the defaults must not silently
// stand in for the user's choice.
PortSettings loadSavedSettings();
// Writes port and speed into the settings file, keeping its other entries in their order;
// the file is replaced in one step. Throws CommandError when it cannot be written.
void saveSettings(const PortSettings& settings);

// The exact text of a settings file holding only these two settings.
std::string settingsFileText(const PortSettings& settings);

// Why a port name cannot be saved or used, or nullopt when it can.
std::optional<std::string> portNameProblem(const std::string& name);
// Parses a --speed argument; throws a usage error for anything but the five speeds.
int parseSpeedArgument(const std::string& text);

// A settings file for this run only: a private folder holding it, pointed at by
// XDG_CONFIG_HOME until destroyed, when the folder goes and the variable is restored. The
// saved settings are left as they are. Make it while no other thread reads the environment.
class OneOffSettings {
public:
    explicit OneOffSettings(const PortSettings& settings);  // throws CommandError
    ~OneOffSettings();
    OneOffSettings(const OneOffSettings&) = delete;
    OneOffSettings& operator=(const OneOffSettings&) = delete;
    const std::string& folder() const { return fFolder; }

private:
    std::string fFolder;
    std::string fFile;
    std::optional<std::string> fOldValue;
    std::unique_ptr<RemoveOnSignal> fFolderGuard;
    std::unique_ptr<RemoveOnSignal> fFileGuard;
};

// The most of a settings file that is read: the plugin's store only looks at the first lines.
constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// What readRegularFile found at a path.
struct FileText {
    std::optional<std::string> text;  // nullopt: missing, or it cannot be read
    bool missing = false;             // there is no file of that name
    bool truncated = false;           // longer than the limit: `text` holds its start
    std::string problem;              // why it cannot be read ("Permission denied", ...)
};

// Small file helpers shared by the commands.
// Reads at most `limit` bytes of a regular file. Anything else (a folder, a FIFO, a device,
// a link to one) is refused without being read, and never blocks.
FileText readRegularFile(const std::string& path, size_t limit);
// Writes `text` to `path` through a temporary file beside it and a rename. False and errno
// in `error` when it cannot.
bool writeFileAtomically(const std::string& path, const std::string& text, int* error);
// mkdir -p; false and errno in `error` when a part cannot be made or is not a folder.
bool makeFolders(const std::string& path, int* error, unsigned mode = 0755);

}  // namespace zorv::host
