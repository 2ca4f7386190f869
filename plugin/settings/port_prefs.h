// The two user settings, serial port and speed, as the settings file holds them. The plugin
// and the host both read and write them through these functions, so one set of rules holds
// for both: what the store skips when reading is not there for either of them.
#pragma once

#include <string>

#include "settings/Pref_Saver.h"
#include "settings/rates.h"

namespace zorv::settings {

// The most entries the settings file's store holds.
inline constexpr int kPrefsCapacity = 10;
inline constexpr char kPortKey[] = "serialport";
inline constexpr char kSpeedKey[] = "speed";
inline constexpr char kDefaultPort[] = "serial1";

struct PortPrefs {
    std::string port = kDefaultPort;
    long speedIndex = kDefaultSpeedIndex;  // always one of the table's indexes
};

// The settings in a store: "serialport", else "serial1"; "speed" as a settings index (its
// first 8 characters, decimal), the default for a missing one or one outside the table.
PortPrefs ReadPortPrefs(Pref_Saver& prefs);

// Puts both settings into the store, each only when the store can hold it (Pref_Saver
// refuses a value it cannot write back unchanged, or a new key in a full store). True when
// the store now holds both as given.
bool WritePortPrefs(Pref_Saver& prefs, const PortPrefs& settings);

// Whether the store can hold this port name faithfully (a line of the file is limited).
bool PortStorable(const std::string& port);
// The longest port name the store can hold.
size_t MaxPortNameBytes();

}  // namespace zorv::settings
