/*
 * Wraps std::string so that null C strings are accepted: construction, assignment and comparison
 * treat null as empty text, while Append ignores it. Copies and moves are left to the string
 * member, and the appending operations return the object so that calls can be chained.
 */
#include "support/BString.h"

#include <cstring>
#include <string>

BString::BString() = default;

BString::BString(const char* text) : fText(text != nullptr ? text : "") {}

BString::BString(const char* text, int32 maxLength) {
    SetTo(text, maxLength);
}

BString::BString(const BString& other) = default;

BString::BString(BString&& other) noexcept = default;

BString::~BString() = default;

BString& BString::operator=(const BString& other) = default;

BString& BString::operator=(BString&& other) noexcept = default;

BString& BString::operator=(const char* text) {
    fText.assign(text != nullptr ? text : "");
    return *this;
}

BString& BString::SetTo(const char* text, int32 maxLength) {
    if (text == nullptr || maxLength <= 0) {
        fText.clear();
        return *this;
    }
    // strnlen stops at maxLength, so `text` needs no terminator within that many bytes: "abcdef"
    // with 3 gives "abc", and "ab" with 3 gives "ab".
    fText.assign(text, strnlen(text, static_cast<size_t>(maxLength)));
    return *this;
}

int BString::Compare(const char* text) const {
    return strcmp(fText.c_str(), text != nullptr ? text : "");
}

int BString::Compare(const BString& other) const {
    return fText.compare(other.fText);
}

BString& BString::Append(const char* text) {
    if (text != nullptr) fText.append(text);
    return *this;
}

BString& BString::Append(const BString& other) {
    fText.append(other.fText);
    return *this;
}

BString& BString::operator<<(int32 value) {
    fText.append(std::to_string(value));
    return *this;
}
