/*
 * Carries the port and speed between a store and PortPrefs, checking the index against the rate
 * table both ways.
 */
#include "settings/port_prefs.h"

#include <cstring>

namespace zorv::settings {

PortPrefs ReadPortPrefs(Pref_Saver& prefs) {
    PortPrefs settings;
    char port[256];
    port[255] = '\0';  // GetString leaves no NUL when the value fills the maximum
    if (prefs.GetString(kPortKey, port, 255) == 0) settings.port = port;
    long index = 0;
    if (prefs.GetInt(kSpeedKey, &index) == 0 && RateForIndex(index) != nullptr)
        settings.speedIndex = index;
    return settings;
}

bool WritePortPrefs(Pref_Saver& prefs, const PortPrefs& settings) {
    prefs.AddField(kPortKey, settings.port.c_str());
    if (RateForIndex(settings.speedIndex) != nullptr)
        prefs.AddField(kSpeedKey, settings.speedIndex);
    char port[256];
    port[255] = '\0';
    long index = -1;
    // AddField reports no refusal, so reading both values back shows whether the store took them.
    return prefs.GetString(kPortKey, port, 255) == 0 && settings.port == port &&
           prefs.GetInt(kSpeedKey, &index) == 0 && index == settings.speedIndex;
}

bool PortStorable(const std::string& port) {
    // A NUL inside the name would end c_str() early, and Storable would judge only the part before
    // it.
    return std::strlen(port.c_str()) == port.size() && Pref_Saver::Storable(kPortKey, port.c_str());
}

size_t MaxPortNameBytes() {
    size_t length = 0;
    // The key takes 10 of the 68 characters that key and value share, so 58 fits, 59 fails and the
    // result is 58.
    while (length < Pref_Saver::kLineSize &&
           Pref_Saver::Storable(kPortKey, std::string(length + 1, 'p').c_str()))
        ++length;
    return length;
}

}  // namespace zorv::settings
