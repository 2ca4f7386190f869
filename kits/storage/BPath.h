// An absolute or relative file system path held as text.
#pragma once

#include <string>

#include "support/SupportDefs.h"

class BPath {
public:
    BPath();
    // Like SetTo(path, leaf, normalize).
    explicit BPath(const char* path, const char* leaf = nullptr, bool normalize = false);
    BPath(const BPath& other);
    BPath& operator=(const BPath& other);
    ~BPath();

    // B_BAD_VALUE for a null or empty path; with `normalize`, the path is made absolute, "."
    // and ".." components and repeated separators are folded (no link is resolved); without
    // it the text is kept as given, less trailing separators.
    status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
    // Joins a relative path with one separator. Fails with B_BAD_VALUE for an absolute
    // `path` or an uninitialised object.
    status_t Append(const char* path, bool normalize = false);
    void Unset();

    status_t InitCheck() const { return fStatus; }
    // The text, or null when the object holds no path.
    const char* Path() const;
    // The last component, or null.
    const char* Leaf() const;
    // The path without its last component.
    status_t GetParent(BPath* parent) const;

    bool operator==(const BPath& other) const;
    bool operator!=(const BPath& other) const { return !(*this == other); }

private:
    std::string fPath;
    status_t fStatus;
};
