// The two user settings, serial port and speed: globals while the plugin is loaded, the
// settings file (ZORV_SETTINGS_FILE) in the user's settings directory between runs.
#pragma once

#include <mutex>

#include "device/BSerialPort.h"
#include "host_interface/host_contract.h"
#include "support/BString.h"

extern BString serialportsetting;
extern data_rate speed;

// Reloads both globals from the settings file, with "serial1" and B_115200_BPS for what is
// missing. Never writes the file.
void LoadSettingsFromFile();
// Writes both globals into the settings file, keeping its other entries and their order.
void SaveSettingsToFile();

// The host's thread (openCamera) and a configuration window's thread both touch the two
// globals and the file. Whoever reads or writes the globals, or loads or saves, holds this
// guard; Load/Save take it themselves, and it is recursive so a caller may hold it around them.
std::recursive_mutex& settings_guard();

// The speed index stored in the settings file (0 to 4) for each of the five rates
// (settings/rates.h). The index of a rate in the file, -1 for none of the five.
long speed_index_for_rate(data_rate rate);
// The rate of an index, B_0_BPS for an index outside 0 to 4.
data_rate rate_for_speed_index(long index);
