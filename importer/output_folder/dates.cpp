/*
 * Turns the date a picture was taken into a folder name and into a file's modification time.
 * checkIntoTemplate has to accept a template before datedFolder expands it, because the expansion
 * checks nothing itself.
 */
#include "importer/output_folder/dates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "importer/errors.h"
#include "importer/output_folder/file_names.h"

namespace zorv::importer {

namespace {

[[noreturn]] void refuse(const std::string& intoTemplate, const std::string& why) {
    throw usageError("--into " + printable(intoTemplate) + " cannot be used: " + why + ".");
}

}  // namespace

void checkIntoTemplate(const std::string& intoTemplate) {
    if (intoTemplate.empty()) return;
    if (intoTemplate.front() == '/')
        refuse(intoTemplate,
               "it names a folder relative to the output folder, not an absolute one");
    size_t start = 0;
    for (;;) {
        const size_t slash = intoTemplate.find('/', start);
        const std::string part = intoTemplate.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        // A slash at the end is caught here as well: after "2026/" the next part starts at the end
        // of the text and is empty.
        if (part.empty())
            refuse(intoTemplate, "it has an empty folder name (\"//\" or a \"/\" at the end)");
        if (part == "." || part == "..")
            refuse(intoTemplate, "\".\" and \"..\" could lead out of the output folder");
        if (part.front() == '.')
            refuse(intoTemplate, "a folder name starting with \".\" is hidden");
        // %Y is 4 digits, %m and %d 2: never longer than the template itself.
        if (part.size() > kMaxFileNameBytes) refuse(intoTemplate, "a folder name is too long");
        for (size_t i = 0; i < part.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(part[i]);
            if (c < 0x20 || c == 0x7F) refuse(intoTemplate, "it holds a control character");
            if (c != '%') continue;
            // A "%" that ends its part gives '\0', which is no field, so "100%" is refused, and so
            // is "%%".
            const char field = i + 1 < part.size() ? part[i + 1] : '\0';
            if (field != 'Y' && field != 'm' && field != 'd')
                refuse(intoTemplate, "it takes %Y, %m and %d and plain text, nothing else after %");
            ++i;
        }
        if (slash == std::string::npos) return;
        start = slash + 1;
    }
}

// Any field that is neither Y nor m is taken as the day, which holds for a checked template. With
// tm_year 126 and tm_mon 6, "%Y/%m" gives "2026/07": tm counts years from 1900 and months from 0.
std::string datedFolder(const std::string& intoTemplate, const std::tm& taken) {
    std::string folder;
    for (size_t i = 0; i < intoTemplate.size(); ++i) {
        if (intoTemplate[i] != '%' || i + 1 == intoTemplate.size()) {
            folder += intoTemplate[i];
            continue;
        }
        char buffer[16];
        const char field = intoTemplate[++i];
        const int value = field == 'Y'   ? taken.tm_year + 1900
                          : field == 'm' ? taken.tm_mon + 1
                                         : taken.tm_mday;
        std::snprintf(buffer, sizeof buffer, field == 'Y' ? "%04d" : "%02d", value);
        folder += buffer;
    }
    return folder;
}

int setModificationTime(const std::string& path, const std::tm& taken) {
    // A copy, because mktime rewrites the fields it is given.
    std::tm local = taken;
    local.tm_isdst = -1;  // let the zone's rules say whether summer time was in force
    // -1 is also a real time, one second before 1970 in UTC, so errno, cleared first, tells a
    // failure from it.
    errno = 0;
    const time_t when = std::mktime(&local);
    if (when == static_cast<time_t>(-1) && errno != 0) return errno;
    // The first entry is the access time, which stays as it is; the second is the modification
    // time, in whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace zorv::importer
