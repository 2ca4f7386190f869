#include "settings/Pref_Saver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "storage/BFile.h"
#include "storage/BPath.h"
#include "storage/FindDirectory.h"

namespace {

// Whether a key of `keyLength` and a value of `valueLength` characters fit the buffers and
// the written line.
bool FitsLengths(size_t keyLength, size_t valueLength) {
    const size_t field = Pref_Saver::kFieldSize - 1;
    const size_t line = Pref_Saver::kSaveLineSize - 4;  // less " = " and LF
    return keyLength <= field && valueLength <= field && keyLength + valueLength <= line;
}

// Reads a file's lines from its start, once, within Pref_Saver::kReadLimit bytes.
class LineReader {
public:
    explicit LineReader(const BEntry* entry) {
        if (entry != nullptr) fFile.SetTo(entry, B_READ_ONLY);
    }

    // The next line: false when there is none (end of the file, or the read limit reached
    // inside it). A line that holds a NUL or more than kLineSize - 1 characters is returned
    // with `usable` false and `line` untouched; otherwise it is copied without its LF.
    bool Next(char* line, bool* usable) {
        size_t length = 0;
        bool started = false;
        bool clean = true;
        char text[Pref_Saver::kLineSize];
        for (;;) {
            if (fPosition == fFill && !Fill()) {
                // A last line without LF counts, one cut short by the limit does not.
                if (!started || !fAtEnd) return false;
                break;
            }
            started = true;
            const char* start = fChunk + fPosition;
            size_t available = fFill - fPosition;
            const void* newline = memchr(start, '\n', available);
            size_t part =
                newline != nullptr ? static_cast<const char*>(newline) - start : available;
            if (memchr(start, '\0', part) != nullptr) clean = false;
            if (clean && length + part < sizeof text)
                memcpy(text + length, start, part);
            else
                clean = false;
            length += part;
            fPosition += part;
            if (newline != nullptr) {
                ++fPosition;
                break;
            }
        }
        *usable = clean;
        if (clean) {
            memcpy(line, text, length);
            line[length] = '\0';
        }
        return true;
    }

private:
    bool Fill() {
        if (fFile.InitCheck() != B_OK || fAtEnd || fRemaining <= 0) return false;
        size_t want = sizeof fChunk;
        if (static_cast<long>(want) > fRemaining) want = static_cast<size_t>(fRemaining);
        ssize_t got = fFile.Read(fChunk, want);
        if (got <= 0) {
            // A read error ends the file as far as we are concerned.
            fAtEnd = true;
            return false;
        }
        fRemaining -= got;
        fPosition = 0;
        fFill = static_cast<size_t>(got);
        return true;
    }

    BFile fFile;
    char fChunk[4096];
    size_t fPosition = 0;
    size_t fFill = 0;
    long fRemaining = Pref_Saver::kReadLimit;
    bool fAtEnd = false;
};

// A name for the new file beside the old one; uniqueness is settled by creating it
// exclusively, this only makes collisions unlikely.
std::string TemporaryLeaf(const char* leaf) {
    static std::atomic<uint64_t> serial{0};
    uint64_t x = (static_cast<uint64_t>(getpid()) << 32) ^ ++serial ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= x >> 31;
    x *= 0x9e3779b97f4a7c15ULL;
    x ^= x >> 29;
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(x));
    return std::string(".") + leaf + suffix;
}

bool IsLeafName(const char* name) {
    return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr &&
           strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

Pref_Saver::Pref_Saver(char const* name, int maxEntries)
    : keys(nullptr), values(nullptr), capacity(0), count(0), entry(nullptr) {
    if (maxEntries > 0) {
        keys = new (std::nothrow) char*[maxEntries];
        values = new (std::nothrow) char*[maxEntries];
        if (keys != nullptr && values != nullptr) {
            capacity = maxEntries;
        } else {
            delete[] keys;
            delete[] values;
            keys = values = nullptr;
        }
    }

    // Only a leaf: the store never names a file outside the settings directory.
    if (!IsLeafName(name)) return;
    pendingLeaf = name;
    if (FormEntry(false) && entry->Exists()) ReadFile();
}

bool Pref_Saver::FormEntry(bool createDirectory) {
    if (entry != nullptr) return true;
    if (pendingLeaf.empty()) return false;
    BPath path;
    status_t status = find_directory(B_USER_SETTINGS_DIRECTORY, &path, createDirectory);
    if (status == B_OK) status = path.Append(pendingLeaf.c_str(), false);
    if (status != B_OK) {
        // Only a missing directory may still appear at the first save.
        if (status != B_ENTRY_NOT_FOUND) pendingLeaf.clear();
        return false;
    }
    entry = new (std::nothrow) BEntry(path.Path(), false);
    if (entry != nullptr && entry->InitCheck() != B_OK) {
        delete entry;
        entry = nullptr;
    }
    pendingLeaf.clear();
    return entry != nullptr;
}

Pref_Saver::~Pref_Saver(void) {
    for (int32 i = 0; i < count; ++i) {
        delete[] keys[i];
        delete[] values[i];
    }
    delete[] keys;
    delete[] values;
    delete entry;
}

void Pref_Saver::ReadFile() {
    LineReader reader(entry);
    char line[kLineSize] = "";
    bool usable = false;
    if (!reader.Next(line, &usable) || !usable) return;
    long lines = strtol(line, nullptr, 10);

    // Lines 1 to `lines` are entries; reading ends at the capacity, so a huge count costs
    // nothing. Lines missing from the file give no entries.
    for (long k = 1; k <= lines && count < capacity; ++k) {
        if (!reader.Next(line, &usable)) break;
        if (!usable) continue;
        char* equals = strchr(line, '=');
        if (equals == nullptr) continue;
        size_t keyLength = static_cast<size_t>(equals - line);
        if (keyLength > 0 && line[keyLength - 1] == ' ') --keyLength;
        const char* value = equals + 1;
        if (*value == ' ') ++value;
        size_t valueLength = strlen(value);
        if (!FitsLengths(keyLength, valueLength)) continue;

        int32 position = NewPosition();
        if (position < 0) break;
        memcpy(keys[position], line, keyLength);
        keys[position][keyLength] = '\0';
        memcpy(values[position], value, valueLength + 1);
    }
}

uint8 Pref_Saver::GetLine(BEntry* file, long number, char* line) {
    if (file == nullptr || line == nullptr || number < 0) return 1;
    LineReader reader(file);
    char buffer[kLineSize];
    bool usable = false;
    for (long k = 0; k < number; ++k)
        if (!reader.Next(buffer, &usable)) return 1;
    if (reader.Next(buffer, &usable) && usable) memcpy(line, buffer, strlen(buffer) + 1);
    return 1;
}

bool Pref_Saver::Storable(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return false;
    // Reading splits at the first "=" and ends a line at LF.
    if (strpbrk(key, "=\n") != nullptr || strchr(value, '\n') != nullptr) return false;
    return FitsLengths(strlen(key), strlen(value));
}

uint8 Pref_Saver::SaveFile() {
    if (!FormEntry(true)) return 1;
    const char* path = entry->Path();

    // Only a regular file (or nothing yet) is replaced: a directory, or a link to one, stays.
    BEntry target(path, true);
    if (target.Exists() && !target.IsFile()) return 1;

    std::string lines;
    int32 written = 0;
    for (int32 i = 0; i < count; ++i) {
        // Entries filled in through Get_Position are checked here too.
        if (!Storable(keys[i], values[i])) continue;
        lines.append(keys[i]).append(" = ").append(values[i]).append("\n");
        ++written;
    }
    char header[32];
    snprintf(header, sizeof header, "%d", static_cast<int>(written));
    std::string text = std::string(header) + " line(s):\n" + lines;

    BPath full(path);
    BPath directory;
    if (full.GetParent(&directory) != B_OK) return 1;
    BFile file;
    BPath temporary;
    status_t status = B_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && status == B_FILE_EXISTS; ++attempt) {
        if (temporary.SetTo(directory.Path(), TemporaryLeaf(full.Leaf()).c_str()) != B_OK) return 1;
        status = file.SetTo(temporary.Path(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
    }
    if (status != B_OK) return 1;

    // The new file keeps the permissions of the one it replaces.
    struct stat old;
    if (entry->GetStat(&old) == B_OK && S_ISREG(old.st_mode)) file.SetPermissions(old.st_mode);

    BEntry temporaryEntry(temporary.Path(), false);
    bool ok = file.Write(text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              file.Sync() == B_OK;
    file.Unset();
    if (!ok || temporaryEntry.Rename(path, true) != B_OK) {
        temporaryEntry.Remove();
        return 1;
    }
    return 0;
}

int32 Pref_Saver::Find(const char* key) const {
    if (key == nullptr) return -1;
    for (int32 i = 0; i < count; ++i)
        if (strcmp(keys[i], key) == 0) return i;
    return -1;
}

int32 Pref_Saver::NewPosition() {
    if (count >= capacity) return -1;
    char* key = new (std::nothrow) char[kFieldSize];
    char* value = new (std::nothrow) char[kFieldSize];
    if (key == nullptr || value == nullptr) {
        delete[] key;
        delete[] value;
        return -1;
    }
    key[0] = '\0';
    value[0] = '\0';
    keys[count] = key;
    values[count] = value;
    return count++;
}

int32 Pref_Saver::Get_Position(const char* key) {
    if (key == nullptr) return -1;
    int32 position = Find(key);
    return position >= 0 ? position : NewPosition();
}

uint8 Pref_Saver::GetString(const char* key, char* destination, unsigned short maximum) {
    int32 position = Find(key);
    if (position < 0 || destination == nullptr) return 1;
    size_t length = strlen(values[position]);
    memcpy(destination, values[position], length + 1 <= maximum ? length + 1 : maximum);
    return 0;
}

uint8 Pref_Saver::GetInt(const char* key, long* value) {
    if (value == nullptr) return 1;
    *value = 0;
    int32 position = Find(key);
    if (position < 0) return 1;
    char work[9];
    snprintf(work, sizeof work, "%s", values[position]);
    *value = strtol(work, nullptr, 10);
    return 0;
}

uint8 Pref_Saver::GetFloat(const char* key, double* value) {
    if (value == nullptr) return 1;
    *value = 0.0;
    int32 position = Find(key);
    if (position < 0) return 1;
    char work[33];
    snprintf(work, sizeof work, "%s", values[position]);
    *value = strtod(work, nullptr);
    return 0;
}

uint8 Pref_Saver::GetBool(const char* key, bool* value) {
    int32 position = Find(key);
    if (position < 0 || value == nullptr) return 1;
    switch (values[position][0]) {
        case '0':
            *value = false;
            return 0;
        case '1':
            *value = true;
            return 0;
        default:
            *value = true;
            return 1;
    }
}

void Pref_Saver::AddField(const char* key, const char* text) {
    if (!Storable(key, text)) return;
    int32 position = Get_Position(key);
    if (position < 0) return;
    strcpy(keys[position], key);
    strcpy(values[position], text);
}

void Pref_Saver::AddField(const char* key, long value) {
    char text[128];
    snprintf(text, sizeof text, "%li", value);
    AddField(key, static_cast<const char*>(text));
}

void Pref_Saver::AddField(const char* key, const double* value) {
    if (value == nullptr) return;
    char text[128];
    int length = snprintf(text, sizeof text, "%f", *value);
    // Too long for the scratch buffer is too long for a value as well.
    if (length < 0 || length >= static_cast<int>(sizeof text)) return;
    AddField(key, static_cast<const char*>(text));
}

void Pref_Saver::AddField(const char* key, bool value) {
    AddField(key, value ? "1" : "0");
}
