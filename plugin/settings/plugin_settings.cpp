#include "settings/plugin_settings.h"

#include <cstring>

#include "settings/Pref_Saver.h"

BString serialportsetting;
data_rate speed = B_0_BPS;

namespace {

constexpr int kCapacity = 10;
constexpr const char* kPortKey = "serialport";
constexpr const char* kSpeedKey = "speed";
constexpr const char* kDefaultPort = "serial1";
constexpr long kDefaultSpeedIndex = 4;

}  // namespace

std::recursive_mutex& settings_guard() {
    static std::recursive_mutex guard;
    return guard;
}

long speed_index_for_rate(data_rate rate) {
    switch (rate) {
        case B_9600_BPS:
            return 0;
        case B_19200_BPS:
            return 1;
        case B_38400_BPS:
            return 2;
        case B_57600_BPS:
            return 3;
        case B_115200_BPS:
            return 4;
        default:
            return -1;
    }
}

data_rate rate_for_speed_index(long index) {
    switch (index) {
        case 0:
            return B_9600_BPS;
        case 1:
            return B_19200_BPS;
        case 2:
            return B_38400_BPS;
        case 3:
            return B_57600_BPS;
        case 4:
            return B_115200_BPS;
        default:
            return B_0_BPS;
    }
}

void LoadSettingsFromFile() {
    std::lock_guard<std::recursive_mutex> lock(settings_guard());
    Pref_Saver prefs(ZORV_SETTINGS_FILE, kCapacity);

    char port[256];
    port[255] = '\0';  // GetString leaves no NUL when the value fills the maximum
    if (prefs.GetString(kPortKey, port, 255) != 0) strcpy(port, kDefaultPort);

    long index = 0;
    if (prefs.GetInt(kSpeedKey, &index) != 0) index = kDefaultSpeedIndex;
    data_rate rate = rate_for_speed_index(index);

    // Both globals change together, once everything is read.
    serialportsetting = port;
    speed = rate != B_0_BPS ? rate : B_115200_BPS;
}

void SaveSettingsToFile() {
    std::lock_guard<std::recursive_mutex> lock(settings_guard());
    Pref_Saver prefs(ZORV_SETTINGS_FILE, kCapacity);
    prefs.AddField(kPortKey, serialportsetting.String());
    long index = speed_index_for_rate(speed);
    if (index >= 0) prefs.AddField(kSpeedKey, index);
    prefs.SaveFile();
}
