// The preference store on arbitrary settings files: whatever the file holds, the store stays
// within its buffers, the plugin's settings load from it without writing it, and what a save
// writes reads back as the same entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "settings/Pref_Saver.h"
#include "settings/plugin_settings.h"

namespace {

using zorv::fuzz::Bytes;

constexpr int kCapacity = 10;  // what the plugin's settings use
constexpr const char* kCopyLeaf = "copy.prefs";

struct Entry {
    std::string key;
    std::string value;
    bool operator==(const Entry& other) const { return key == other.key && value == other.value; }
};

const std::string& settingsHome() {
    static const std::string home = [] {
        std::string path = zorv::fuzz::tempSubdir("config");
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        return path;
    }();
    return home;
}

std::vector<Entry> entriesOf(const Pref_Saver& prefs) {
    FUZZ_CHECK(prefs.count >= 0 && prefs.count <= prefs.capacity);
    std::vector<Entry> entries;
    for (int32 i = 0; i < prefs.count; ++i) {
        // Both buffers are 64 bytes: the NUL must come within them (ASan checks the reads).
        const size_t keyLength = strnlen(prefs.keys[i], Pref_Saver::kFieldSize);
        const size_t valueLength = strnlen(prefs.values[i], Pref_Saver::kFieldSize);
        FUZZ_CHECK(keyLength < Pref_Saver::kFieldSize && valueLength < Pref_Saver::kFieldSize);
        // The store holds only what it can write back unchanged.
        FUZZ_CHECK(Pref_Saver::Storable(prefs.keys[i], prefs.values[i]));
        entries.push_back({prefs.keys[i], prefs.values[i]});
    }
    return entries;
}

// The value of the first entry with `key`, or null.
const Entry* First(const std::vector<Entry>& entries, const std::string& key) {
    for (const Entry& entry : entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

void checkGetters(Pref_Saver& prefs, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        const std::string& value = First(entries, entry.key)->value;
        const char* key = entry.key.c_str();

        char whole[Pref_Saver::kFieldSize];
        FUZZ_CHECK(prefs.GetString(key, whole, sizeof whole) == 0);
        FUZZ_CHECK(value == whole);
        // A destination of exactly the value's length gets that many bytes and no NUL; the
        // heap block has no byte to spare, so a write past it shows.
        const size_t length = value.size();
        if (length > 0) {
            std::unique_ptr<char[]> tight(new char[length]);
            FUZZ_CHECK(prefs.GetString(key, tight.get(), static_cast<unsigned short>(length)) == 0);
            FUZZ_CHECK(memcmp(tight.get(), value.data(), length) == 0);
        }

        long number = -1;
        FUZZ_CHECK(prefs.GetInt(key, &number) == 0);
        double real = -1;
        FUZZ_CHECK(prefs.GetFloat(key, &real) == 0);
        bool flag = false;
        const uint8 boolResult = prefs.GetBool(key, &flag);
        FUZZ_CHECK(boolResult == ((value[0] == '0' || value[0] == '1') ? 0 : 1));
    }

    // A key that no line can hold.
    const char* missing = "missing\n";
    char untouched[4] = "abc";
    FUZZ_CHECK(prefs.GetString(missing, untouched, sizeof untouched) == 1);
    FUZZ_CHECK(strcmp(untouched, "abc") == 0);
    long number = -1;
    FUZZ_CHECK(prefs.GetInt(missing, &number) == 1 && number == 0);
}

std::string FileText(const std::vector<Entry>& entries) {
    std::string text = std::to_string(entries.size()) + " line(s):\n";
    for (const Entry& entry : entries) text += entry.key + " = " + entry.value + "\n";
    return text;
}

std::vector<Entry> reload(const char* leaf) {
    Pref_Saver prefs(leaf, kCapacity);
    return entriesOf(prefs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& home = settingsHome();
    const std::string settingsPath = home + "/" ZORV_SETTINGS_FILE;
    const std::string copyPath = home + "/" + kCopyLeaf;
    zorv::fuzz::clearDir(home);
    const Bytes input(data, data + size);
    FUZZ_CHECK(zorv::fuzz::writeWholeFile(settingsPath, input));

    std::vector<Entry> entries;
    {
        Pref_Saver prefs(ZORV_SETTINGS_FILE, kCapacity);
        entries = entriesOf(prefs);
        checkGetters(prefs, entries);

        // The saves and loads below are most of the time an input takes: one input in four
        // (always the same ones) goes through them.
        if (!zorv::fuzz::sampled(data, size, 4)) return 0;

        // Save the very entries under a second name: the file is exactly the format, and a
        // new store on it reads the same entries back, in the same order.
        FUZZ_CHECK(prefs.entry != nullptr);
        delete prefs.entry;
        prefs.entry = new BEntry(copyPath.c_str(), false);
        FUZZ_CHECK(prefs.SaveFile() == 0);
    }
    Bytes saved;
    FUZZ_CHECK(zorv::fuzz::readWholeFile(copyPath, &saved));
    const std::string expected = FileText(entries);
    FUZZ_CHECK(std::string(saved.begin(), saved.end()) == expected);
    FUZZ_CHECK(reload(kCopyLeaf) == entries);

    // Loading the plugin's settings never writes the file.
    LoadSettingsFromFile();
    Bytes after;
    FUZZ_CHECK(zorv::fuzz::readWholeFile(settingsPath, &after) && after == input);
    const Entry* port = First(entries, "serialport");
    FUZZ_CHECK(serialportsetting == (port != nullptr ? port->value.c_str() : "serial1"));
    FUZZ_CHECK(speed >= B_9600_BPS && speed <= B_115200_BPS);

    // Saving them keeps the file's other entries in their places, and loads back the same.
    const BString loadedPort = serialportsetting;
    const data_rate loadedSpeed = speed;
    SaveSettingsToFile();
    LoadSettingsFromFile();
    FUZZ_CHECK(serialportsetting == loadedPort && speed == loadedSpeed);
    const std::vector<Entry> resaved = reload(ZORV_SETTINGS_FILE);
    FUZZ_CHECK(resaved.size() >= entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(resaved[i].key == entries[i].key);
        const bool setting = entries[i].key == "serialport" || entries[i].key == "speed";
        if (!setting || First(entries, entries[i].key) != &entries[i])
            FUZZ_CHECK(resaved[i].value == entries[i].value);
    }

    // No scratch file of a save stays behind.
    const std::vector<std::string> left = zorv::fuzz::listDir(home);
    FUZZ_CHECK(left == (std::vector<std::string>{kCopyLeaf, ZORV_SETTINGS_FILE}));
    return 0;
}
