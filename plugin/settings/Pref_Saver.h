// A small set of named text values kept in a text file in the user's settings directory.
//
// The file: a header line "<count> line(s):" and one line "key = value" per entry, each
// ended by LF. A store holds only what it can write back unchanged: a key or value of at most
// 63 characters, key and value together at most 68, no LF, no "=" in the key. Anything else
// is skipped when reading and refused by AddField, so a save never writes a line that would
// read back differently.
#pragma once

#include <string>

#include "storage/BEntry.h"
#include "support/SupportDefs.h"

class Pref_Saver {
public:
    // Key and value buffers; a key or a value holds at most 63 characters.
    static constexpr int kFieldSize = 64;
    // A file line is read into this many bytes (at most 127 characters); longer lines are
    // skipped whole.
    static constexpr int kLineSize = 128;
    // A line is written from this many bytes: key, " = ", value and LF, so key and value
    // together hold at most 68 characters.
    static constexpr int kSaveLineSize = 72;
    // Reading stops after this many bytes of the file, whatever the header claims; a real
    // settings file holds a few short lines.
    static constexpr long kReadLimit = 1L << 20;

    // `name` is a leaf name in the user's settings directory; `capacity` the most entries.
    // Reads the file when there is one.
    Pref_Saver(char const* name, int capacity);
    Pref_Saver(const Pref_Saver&) = delete;
    Pref_Saver& operator=(const Pref_Saver&) = delete;
    // Releases everything; does not save.
    ~Pref_Saver(void);

    // Copies line `number` (0 = the header) of the entry's file into `line`, which holds
    // kLineSize bytes, without its LF and NUL-terminated. A missing line, or one that is too
    // long or holds a NUL, leaves `line` untouched. The result is always 1.
    uint8 GetLine(BEntry* file, long number, char* line);

    // Replaces the file with the store's entries: 0 when written, 1 when it could not be (the
    // file then keeps what it held). The new file is written beside the old one and renamed
    // over it, so a failed or interrupted save never leaves a partial file. A symbolic link
    // at the file's name is replaced by a regular file.
    uint8 SaveFile();

    // Getters: 0 when the key is found (the first entry with it), 1 when not.
    // Copies the value and its NUL when they fit in `maximum` bytes, else exactly `maximum`
    // bytes of the value without a NUL. Not found: `destination` is not touched.
    uint8 GetString(const char* key, char* destination, unsigned short maximum);
    // The output is 0 first; the first 8 characters of the value are converted as strtol
    // does in base 10.
    uint8 GetInt(const char* key, long* value);
    // The output is 0.0 first; the first 32 characters are converted as strtod does.
    uint8 GetFloat(const char* key, double* value);
    // First character "0": false, "1": true (result 0); anything else: true with result 1.
    // Not found: the output is not touched.
    uint8 GetBool(const char* key, bool* value);

    // The position of `key`; a new one (empty key and value, to be filled by the caller)
    // when it is missing and there is room; -1 on a full store.
    int32 Get_Position(const char* key);

    // Sets the value of `key`, adding the key when it is new and there is room. A key or
    // value that the file cannot hold faithfully is refused and the store keeps what it had.
    void AddField(const char* key, const char* text);
    void AddField(const char* key, long value);           // "%li"
    void AddField(const char* key, const double* value);  // "%f"
    void AddField(const char* key, bool value);           // "1" or "0"

    // Whether the file can hold this entry so that it reads back the same.
    static bool Storable(const char* key, const char* value);

    char** keys;
    char** values;
    int32 capacity;
    int32 count;
    BEntry* entry;  // the file's full path, links not traversed; null when not formed

private:
    // Forms `entry` for the leaf in the settings directory, making the directory when asked.
    bool FormEntry(bool createDirectory);
    int32 Find(const char* key) const;
    int32 NewPosition();
    void ReadFile();

    // The leaf given to the constructor, kept while the settings directory does not exist
    // yet: a fresh account has none, and the first save makes it (loading never does).
    std::string pendingLeaf;
};
