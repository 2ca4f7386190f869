// A message: a `what` code and named fields, copied whenever it crosses to a looper.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/BString.h"
#include "support/SupportDefs.h"

class BMessage {
public:
    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    virtual ~BMessage();

    uint32 what;

    // Adds a value under `name`; several values may share a name (read back by index).
    status_t AddString(const char* name, const char* string);
    status_t AddString(const char* name, const BString& string);
    status_t AddInt32(const char* name, int32 value);

    // B_OK and the value; B_ENTRY_NOT_FOUND when there is no such field or index,
    // B_BAD_VALUE when the field holds another type. The pointer stays valid while the
    // message lives and is not changed.
    status_t FindString(const char* name, int32 index, const char** string) const;
    status_t FindString(const char* name, const char** string) const;
    status_t FindString(const char* name, BString* string) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;

    // Number of values stored under `name` (0 when absent).
    int32 CountValues(const char* name) const;
    bool IsEmpty() const { return fFields.empty(); }
    void MakeEmpty() { fFields.clear(); }

private:
    struct Field {
        std::string name;
        bool isString;
        std::string text;
        int32 number;
    };
    std::vector<Field> fFields;
};
