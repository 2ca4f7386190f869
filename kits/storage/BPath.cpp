/*
 * Holds a path as text and works on it by string operations alone; only the current directory is
 * ever asked of the system. SetTo joins, optionally normalizes and checks the length, and the
 * constructor, Append and GetParent all build their results through it. fPath has content only
 * while fStatus is B_OK, which is why the readers test the status first.
 */
#include "storage/BPath.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/StorageDefs.h"

namespace {

// Folds "." and ".." and repeated separators of an absolute path; ".." above the root stays
// at the root. No link is looked at.
std::string Normalized(const std::string& absolute) {
    // For "/a/./b//../c" the parts go: a is pushed, "." skipped, b pushed, the empty part skipped,
    // ".." removes b, c is pushed. The result is "/a/c".
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    // No parts are left for "/" or "/a/..", and both give the root.
    return result.empty() ? "/" : result;
}

// Drops separators at the end, except for the root itself.
void StripTrailingSeparators(std::string* path) {
    while (path->size() > 1 && path->back() == '/') path->pop_back();
}

}  // namespace

BPath::BPath() : fStatus(B_NO_INIT) {}

BPath::BPath(const char* path, const char* leaf, bool normalize) : fStatus(B_NO_INIT) {
    SetTo(path, leaf, normalize);
}

BPath::BPath(const BPath& other) = default;

BPath& BPath::operator=(const BPath& other) = default;

BPath::~BPath() = default;

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize) {
    Unset();
    if (path == nullptr || path[0] == '\0') return fStatus = B_BAD_VALUE;
    // An absolute leaf is refused, not joined below path or taken in its place.
    if (leaf != nullptr && leaf[0] == '/') return fStatus = B_BAD_VALUE;

    std::string text(path);
    if (leaf != nullptr && leaf[0] != '\0') {
        if (text.back() != '/') text += '/';
        text += leaf;
    }
    if (normalize) {
        if (text[0] != '/') {
            char cwd[B_PATH_NAME_LENGTH];
            if (getcwd(cwd, sizeof cwd) == nullptr) return fStatus = status_from_errno(errno);
            // Normalizing makes a relative path absolute, because Normalized puts a separator
            // before each part.
            text = std::string(cwd) + "/" + text;
        }
        text = Normalized(text);
    } else {
        StripTrailingSeparators(&text);
    }
    // The limit includes the terminating zero byte, so the longest path kept has
    // B_PATH_NAME_LENGTH - 1 characters. It is tested after folding, so a longer input can still
    // fit.
    if (text.size() >= B_PATH_NAME_LENGTH) return fStatus = B_NAME_TOO_LONG;
    fPath = text;
    return fStatus = B_OK;
}

status_t BPath::Append(const char* path, bool normalize) {
    if (fStatus != B_OK) return B_BAD_VALUE;
    if (path == nullptr || path[0] == '/') return B_BAD_VALUE;
    // Build on a copy, so a failure leaves this path as it was.
    BPath joined;
    status_t status = joined.SetTo(fPath.c_str(), path, normalize);
    if (status != B_OK) return status;
    *this = joined;
    return B_OK;
}

void BPath::Unset() {
    fPath.clear();
    fStatus = B_NO_INIT;
}

const char* BPath::Path() const {
    return fStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const {
    if (fStatus != B_OK) return nullptr;
    if (fPath == "/") return fPath.c_str() + 1;  // the root has an empty leaf
    size_t slash = fPath.rfind('/');
    // In "/usr/lib" the last separator is at 4, so the leaf starts at 5; "lib" alone is its own
    // leaf. The pointer goes into fPath and holds only until the path changes.
    return fPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

status_t BPath::GetParent(BPath* parent) const {
    if (parent == nullptr) return B_BAD_VALUE;
    if (fStatus != B_OK) {
        parent->Unset();
        return B_NO_INIT;
    }
    if (fPath == "/") {
        parent->Unset();
        return B_ENTRY_NOT_FOUND;
    }
    // "/usr/lib" gives "/usr", "/usr" gives "/" and the relative "usr" gives ".".
    size_t slash = fPath.rfind('/');
    if (slash == std::string::npos) return parent->SetTo(".");
    if (slash == 0) return parent->SetTo("/");
    return parent->SetTo(fPath.substr(0, slash).c_str());
}

bool BPath::operator==(const BPath& other) const {
    // Paths without a value are equal only if their status is the same: one never set differs from
    // one that SetTo refused.
    if (fStatus != B_OK || other.fStatus != B_OK) return fStatus == other.fStatus;
    return fPath == other.fPath;
}
