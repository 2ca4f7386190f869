// The port and speed a session uses, kept in the plugin's settings file in the user's
// settings directory. They are read and written through the plugin's own store and rules
// (settings/port_prefs.h), so what the importer shows is what the plugin opens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "importer/signals.h"
#include "settings/port_prefs.h"

namespace zorv::importer {

constexpr int kDefaultSpeedIndex = static_cast<int>(settings::kDefaultSpeedIndex);

struct PortSettings {
    std::string port = settings::kDefaultPort;
    int speedIndex = kDefaultSpeedIndex;  // an index of the rate table
    uint32_t bps() const;
};

// The index of a speed in bits per second, nullopt for any other number.
std::optional<int> speedIndexForBps(uint32_t bps);
// "9600, 19200, 38400, 57600 or 115200"
std::string speedChoices();

// The user's home: $HOME when absolute, else the password database's; empty when neither.
std::string homeDirectory();
// The user's settings directory: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string settingsDirectory();
std::string settingsFilePath();

// The most of a settings file the importer accepts to rewrite; a real one is a few lines.
constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// The saved settings as the plugin will load them (defaults for what is missing or what the
// store skips, or when there is no file). Throws CommandError when the file is there but
// cannot be read: the defaults must not silently stand in for the user's choice.
PortSettings loadSavedSettings();
// Writes port and speed into the settings file through the plugin's store, keeping its other
// entries in their order; the file is replaced in one step (a symbolic link at its name by a
// regular file, as the plugin does). Throws CommandError when it cannot be written, or when
// the store could not hold both settings (nothing is saved then).
void saveSettings(const PortSettings& settings);

// Why a port name cannot be saved or used, or nullopt when it can. A name the settings file
// cannot hold is refused, never saved as something else.
std::optional<std::string> portNameProblem(const std::string& name);
// Parses a speed in bits per second as the user typed it; throws a usage error for anything
// but the five speeds.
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
    void restoreEnvironment();

    std::string fFolder;
    std::string fFile;
    std::optional<std::string> fOldValue;
    std::unique_ptr<RemovedBySignalHandler> fFolderGuard;
    std::unique_ptr<RemovedBySignalHandler> fFileGuard;
};

}  // namespace zorv::importer
