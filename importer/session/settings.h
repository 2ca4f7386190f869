// The port and speed a session uses, kept in the plugin's settings file in the user's
// settings directory. They are read and written through the plugin's own store and rules
// (settings/port_prefs.h, seen only by the .cpp), so what the importer shows is what the
// plugin opens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "importer/signals.h"

namespace zorv::importer {

// The speed of a settings file without a valid one (an index of the rate table).
extern const int kDefaultSpeedIndex;

struct PortSettings {
    PortSettings();  // the plugin's defaults
    PortSettings(std::string port, int speedIndex);
    std::string port;
    int speedIndex;  // an index of the rate table
    uint32_t bps() const;
};

// The speed every session starts at, and the reader goes back to when one closes.
uint32_t startBps();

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
    // The file and folder go now (for a process that ends without its destructors).
    void removeFiles() const;

private:
    void restoreEnvironment();

    std::string fFolder;
    std::string fFile;
    std::optional<std::string> fOldValue;
    std::unique_ptr<RemovedBySignalHandler> fFolderGuard;
    std::unique_ptr<RemovedBySignalHandler> fFileGuard;
};

// The port and speed chosen for one run only (--port, --speed); unset: the saved one.
struct OneRunChoice {
    std::optional<std::string> port;
    std::optional<int> speedIndex;  // an index of the rate table
    bool any() const { return port || speedIndex; }
};
// --port and --speed as the user typed them, checked. Throws a usage error for a port name the
// settings file cannot hold or a speed that is not one of the five.
OneRunChoice parseOneRunChoice(const std::optional<std::string>& port,
                               const std::optional<std::string>& speed);

// The settings of a run, in force for the plugin while this lives: the saved ones, with a
// one-run choice put over them in a settings file of the run's own (OneOffSettings). With
// both chosen the saved file is not read, so one that cannot be read does not stand in the
// way. The environment changes only for a choice: make it while no other thread reads the
// environment (a window makes it before its threads start). Throws CommandError.
class RunSettings {
public:
    explicit RunSettings(const OneRunChoice& choice);
    const PortSettings& settings() const { return fSettings; }
    bool oneOff() const { return fOneOff != nullptr; }
    // The one-off file and folder go now (for a process that ends without its destructors).
    void removeOneOffFiles() const;

private:
    PortSettings fSettings;
    std::unique_ptr<OneOffSettings> fOneOff;
};

}  // namespace zorv::importer
