// A growable text with value semantics; only the operations the plugin and host use.
#pragma once

#include <string>

#include "support/SupportDefs.h"

class BString {
public:
    BString();
    BString(const char* text);  // NOLINT: implicit like the platform's
    BString(const char* text, int32 maxLength);
    BString(const BString& other);
    BString(BString&& other) noexcept;
    ~BString();

    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;
    BString& operator=(const char* text);
    BString& SetTo(const char* text, int32 maxLength);

    // The text, NUL-terminated; never null (an empty string gives "").
    const char* String() const { return fText.c_str(); }
    int32 Length() const { return static_cast<int32>(fText.size()); }

    // Exact, case-sensitive byte comparison like strcmp: 0 when equal.
    int Compare(const char* text) const;
    int Compare(const BString& other) const;
    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator==(const BString& other) const { return fText == other.fText; }
    bool operator!=(const char* text) const { return Compare(text) != 0; }

    BString& Append(const char* text);
    BString& Append(const BString& other);
    BString& operator+=(const char* text) { return Append(text); }
    BString& operator+=(const BString& other) { return Append(other); }
    BString& operator<<(const char* text) { return Append(text); }
    BString& operator<<(int32 value);

private:
    std::string fText;
};
