/*
 * Keeps named values as one list of fields in the order added, strings and numbers together, each
 * marked with its kind. A name may be added more than once, and the finds walk the list counting
 * matches up to the index asked for. Failures come back as status codes, running out of memory
 * included.
 */
#include "app/BMessage.h"

#include <cstring>
#include <new>

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 what) : what(what) {}

BMessage::BMessage(const BMessage& other) = default;

BMessage& BMessage::operator=(const BMessage& other) = default;

BMessage::~BMessage() = default;

status_t BMessage::AddString(const char* name, const char* string) {
    if (name == nullptr || string == nullptr) return B_BAD_VALUE;
    try {
        fFields.push_back(Field{name, true, string, 0});
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}

status_t BMessage::AddString(const char* name, const BString& string) {
    return AddString(name, string.String());
}

status_t BMessage::AddInt32(const char* name, int32 value) {
    if (name == nullptr) return B_BAD_VALUE;
    try {
        fFields.push_back(Field{name, false, std::string(), value});
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}

// The pointer handed out leads into the message's own text, so it must not be used after the
// message is gone.
status_t BMessage::FindString(const char* name, int32 index, const char** string) const {
    if (name == nullptr || string == nullptr || index < 0) return B_BAD_VALUE;
    int32 seen = 0;
    for (const Field& field : fFields) {
        if (field.name != name) continue;
        // A number met under this name before the wanted string ends the search, so a name should
        // hold one kind only.
        if (!field.isString) return B_BAD_VALUE;
        // Compares first and counts after: for index 1, the first match compares 0 and is passed
        // over, the second compares 1 and is returned.
        if (seen++ == index) {
            *string = field.text.c_str();
            return B_OK;
        }
    }
    return B_ENTRY_NOT_FOUND;
}

status_t BMessage::FindString(const char* name, const char** string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, BString* string) const {
    if (string == nullptr) return B_BAD_VALUE;
    const char* text = nullptr;
    status_t status = FindString(name, 0, &text);
    // On failure the caller's string keeps its old value.
    if (status == B_OK) *string = text;
    return status;
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const {
    if (name == nullptr || value == nullptr || index < 0) return B_BAD_VALUE;
    int32 seen = 0;
    for (const Field& field : fFields) {
        if (field.name != name) continue;
        // The mirror of FindString: here a string under the name ends the search.
        if (field.isString) return B_BAD_VALUE;
        if (seen++ == index) {
            *value = field.number;
            return B_OK;
        }
    }
    return B_ENTRY_NOT_FOUND;
}

status_t BMessage::FindInt32(const char* name, int32* value) const {
    return FindInt32(name, 0, value);
}

int32 BMessage::CountValues(const char* name) const {
    if (name == nullptr) return 0;
    int32 count = 0;
    // Counts both kinds; for a name of one kind, the indexes from 0 to one below this count can be
    // found.
    for (const Field& field : fFields)
        if (field.name == name) ++count;
    return count;
}
