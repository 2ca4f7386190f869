/*
 * Makes file names out of names that come from the reader. safeFileName cleans one name;
 * assignFileNames does so for a listing and keeps the results apart; thumbnailFileNames builds on
 * that list, so the order of the listing decides who gets the plain name. contactSheetFileName
 * works from picture numbers alone.
 */
#include "importer/output_folder/file_names.h"

#include <set>

#include "host_interface/host_contract.h"
#include "record/decision.h"

namespace zorv::importer {

namespace {

// Counts the dot too: a longer ending is treated as part of the stem and may be cut.
constexpr size_t kMaxExtensionBytes = 16;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutAtBoundary(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The extension keeps its dot. A name whose only dot comes first has no extension, so the whole of
// it is stem.
void splitExtension(const std::string& name, std::string* stem, std::string* extension) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
        *stem = name;
        extension->clear();
        return;
    }
    *stem = name.substr(0, dot);
    *extension = name.substr(dot);
}

// stem + suffix + extension in at most 255 bytes, the stem giving way.
std::string fit(const std::string& stem, const std::string& suffix, const std::string& extension) {
    // Suffix and extension must be shorter than the limit together, as this subtraction is
    // unsigned; the callers here pass a few bytes of each.
    size_t room = kMaxFileNameBytes - suffix.size() - extension.size();
    return cutAtBoundary(stem, room) + suffix + extension;
}

}  // namespace

// "../DCIM\a.jpg" gives the parts "..", "DCIM" and "a.jpg", and so "DCIM_a.jpg".
std::string safeFileName(const std::string& readerName, int number) {
    // Path parts: keep the real ones, drop the empty, "." and "..".
    std::string joined;
    size_t start = 0;
    while (start <= readerName.size()) {
        size_t end = start;
        while (end < readerName.size() && !isSeparator(readerName[end])) ++end;
        std::string part = readerName.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!joined.empty()) joined += '_';
            joined += part;
        }
        start = end + 1;
    }

    // Before the leading dots are stripped: a control character in front of a dot would otherwise
    // shield it and leave a hidden file.
    std::string clean;
    for (char c : joined)
        if (!isControl(static_cast<unsigned char>(c))) clean += c;

    size_t first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    size_t last = clean.find_last_not_of(' ');
    clean = last == std::string::npos ? std::string() : clean.substr(0, last + 1);

    if (clean.empty()) return contract::pictureLeaf(number);
    if (clean.size() <= kMaxFileNameBytes) return clean;
    std::string stem, extension;
    splitExtension(clean, &stem, &extension);
    return fit(stem, "", extension);
}

std::vector<std::string> assignFileNames(const std::vector<std::string>& readerNames) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (size_t i = 0; i < readerNames.size(); ++i) {
        std::string name = safeFileName(readerNames[i], static_cast<int>(i) + 1);
        // The rule for a free name across runs holds within a listing too.
        const std::string first = name;
        // Numbered from the first name each time, so a third "A.JPG" becomes "A-3.JPG" and not
        // "A-2-3.JPG". The set also holds numbered names, so a picture really called "A-2.JPG" has
        // to give way when it comes later.
        for (int copy = 2; taken.count(name) != 0; ++copy) name = record::numberedName(first, copy);
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> thumbnailFileNames(const std::vector<std::string>& readerNames) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const std::string& fileName : assignFileNames(readerNames)) {
        std::string stem, extension;
        splitExtension(fileName, &stem, &extension);
        std::string name = fit(stem, "-thumb", ".png");
        // "A.JPG" and "A.ARW" share the stem "A", so the second gets "A-thumb-2.png". The number
        // is part of what must fit, and a long stem is cut further for it.
        for (int copy = 2; taken.count(name) != 0; ++copy)
            name = fit(stem, "-thumb-" + std::to_string(copy), ".png");
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

std::string contactSheetFileName(const std::vector<int>& numbers, int count) {
    // All means the numbers are exactly 1 to `count` in order, not just as many of them.
    bool all = static_cast<int>(numbers.size()) == count;
    for (size_t i = 0; all && i < numbers.size(); ++i) all = numbers[i] == static_cast<int>(i) + 1;
    if (all) return "contact-sheet.png";
    // Runs of following numbers as "2-4", joined with "_".
    std::string runs;
    // 2, 3, 4, 7 gives "2-4", then "_7"; a number standing alone gets no dash.
    for (size_t i = 0; i < numbers.size();) {
        size_t end = i;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
        if (!runs.empty()) runs += '_';
        runs += std::to_string(numbers[i]);
        if (end > i) runs += "-" + std::to_string(numbers[end]);
        i = end + 1;
    }
    const std::string prefix = "contact-sheet-", extension = ".png", more = "-and-more";
    const size_t room = kMaxFileNameBytes - prefix.size() - extension.size();
    // The prefix and extension leave 237 bytes. Longer runs keep their first 228 and end in the 9
    // bytes of "-and-more"; they are plain ASCII, so any cut is fine.
    if (runs.size() > room) runs = runs.substr(0, room - more.size()) + more;
    return prefix + runs + extension;
}

}  // namespace zorv::importer
