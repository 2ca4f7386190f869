/*
 * Moves the port name and speed between the two globals and the settings file, through a store
 * built afresh for each load or save. The file holds a table index, not the rate itself.
 */
#include "settings/plugin_settings.h"

#include "settings/Pref_Saver.h"
#include "settings/port_prefs.h"

BString serialportsetting;
data_rate speed = B_0_BPS;

using namespace zorv::settings;

std::recursive_mutex& settings_guard() {
    static std::recursive_mutex guard;
    return guard;
}

long speed_index_for_rate(data_rate rate) {
    const Rate* entry = RateForDataRate(rate);
    return entry != nullptr ? entry->settingsIndex : -1;
}

data_rate rate_for_speed_index(long index) {
    const Rate* entry = RateForIndex(index);
    return entry != nullptr ? entry->rate : B_0_BPS;
}

void LoadSettingsFromFile() {
    std::lock_guard<std::recursive_mutex> lock(settings_guard());
    Pref_Saver prefs(ZORV_SETTINGS_FILE, kPrefsCapacity);
    const PortPrefs settings = ReadPortPrefs(prefs);
    // Both globals change together, once everything is read.
    serialportsetting = settings.port.c_str();
    speed = rate_for_speed_index(settings.speedIndex);
}

void SaveSettingsToFile() {
    std::lock_guard<std::recursive_mutex> lock(settings_guard());
    Pref_Saver prefs(ZORV_SETTINGS_FILE, kPrefsCapacity);
    PortPrefs settings;
    settings.port = serialportsetting.String();
    // A rate outside the table gives -1, which WritePortPrefs does not store, so the file keeps
    // its earlier speed entry.
    settings.speedIndex = speed_index_for_rate(speed);
    // The constructor has already read the file, so entries under other keys survive the save.
    WritePortPrefs(prefs, settings);
    prefs.SaveFile();
}
