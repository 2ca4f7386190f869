/*
 * Turns import record entries into text and back, strictly enough that an accepted text is the one
 * formatRecord would write for the same entries. Writing picks the lowest version that can hold
 * the content, then puts out the header, one line per entry, an optional sequence line and a
 * counting end line. Reading goes the same way: the header decides which forms are allowed, each
 * entry line is split and checked field by field, and only a matching end line makes the result
 * Ok. The first problem stops the parse and is reported with its line. Both directions share the
 * escaping rule and the digit tables, so a change to one side needs the same change on the other.
 */
#include "record/record_text.h"

#include <cstring>
#include <unordered_set>

namespace zorv::record {
namespace {

constexpr const char* kHeader = "zorv import record ";
constexpr const char* kEnd = "end ";
constexpr const char* kSequence = "sequence ";
// Lower case is for hashes and fingerprints, upper case for escapes in names. The two are kept
// apart so that a digit in the wrong case is refused when read.
constexpr const char* kDigits = "0123456789abcdef";
constexpr const char* kUpperDigits = "0123456789ABCDEF";
constexpr const char* kFromFile = "exif:";

// Tabs, line ends and spaces all fall below '!', so an encoded name cannot break a line into wrong
// fields or look like the start of an "end " or "sequence " line.
bool needsEscape(unsigned char byte) {
    return byte < '!' || byte > '~' || byte == '%';
}

int hexValue(char c, const char* digits) {
    // strchr also finds the terminating NUL of the digit string, so a NUL byte has to be turned
    // away first or it would count as the value 16.
    const char* found = c != '\0' ? std::strchr(digits, c) : nullptr;
    return found ? static_cast<int>(found - digits) : -1;
}

// Exactly 2 * count lower-case hex digits.
bool parseHex(const std::string& text, uint8_t* bytes, size_t count) {
    // The exact length is checked first, so the indexing below stays inside the text and no digits
    // are left over. `bytes` may be partly written when a later digit is bad.
    if (text.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        const int high = hexValue(text[2 * i], kDigits);
        const int low = hexValue(text[2 * i + 1], kDigits);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Decimal without a sign or leading zeros, at most UINT64_MAX.
bool parseCount(const std::string& text, uint64_t* value) {
    // UINT64_MAX has 20 digits. "0" is accepted, "007" and an empty text are not.
    if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. With
        // 1844674407370955161 so far, a next digit 5 gives exactly UINT64_MAX and passes; a 6 is
        // refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Keeps empty fields, so "a\t\tb" gives three and a trailing tab gives an empty last one; the
// field count then shows a missing or extra tab.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // For the last field `tab` is npos, and substr cuts the huge count down to the rest of the
        // line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// The problem with an entry line, or null when `entry` holds it.
const char* parseEntry(const std::string& line, bool fileFingerprints, RecordEntry* entry) {
    // `entry` is filled as the fields are checked, so it is only to be used when null comes back.
    // The returned phrases are string literals and need no freeing.
    const std::vector<std::string> fields = splitTabs(line);
    if (fields.size() != 5) return "an entry needs five fields";
    if (!decodeName(fields[0], &entry->readerName) ||
        entry->readerName.size() > kMaxReaderNameBytes)
        return "the reader's name is badly encoded or too long";
    if (!decodeName(fields[1], &entry->fileName) || !validRecordFileName(entry->fileName))
        return "the file name is badly encoded or not a name inside the folder";
    if (!parseCount(fields[2], &entry->size)) return "the size is not a number";
    if (!parseHex(fields[3], entry->sha256.data(), entry->sha256.size()))
        return "the SHA-256 is not 64 hex digits";
    std::string print = fields[4];
    // In a version 1 record the prefix is not recognised, so it stays in the text and fails as bad
    // hex.
    entry->thumbnailFromFile = fileFingerprints && print.compare(0, 5, kFromFile) == 0;
    if (entry->thumbnailFromFile) print.erase(0, 5);
    // "-" stands for no fingerprint only without the prefix; "exif:-" goes on to the hex check and
    // is refused there.
    if (print == "-" && !entry->thumbnailFromFile) {
        entry->thumbnail.reset();
    } else {
        Fingerprint value;
        if (!parseHex(print, value.data(), value.size()))
            return fileFingerprints ? "the fingerprint is neither 128 hex digits, exif: and them, "
                                      "nor -"
                                    : "the fingerprint is neither 128 hex digits nor -";
        entry->thumbnail = value;
    }
    return nullptr;
}

// `line` counts from 1, as it is shown to the user.
ParsedRecord Damaged(size_t line, const char* problem) {
    ParsedRecord result;
    result.status = ParsedRecord::Status::Damaged;
    result.line = line;
    result.problem = problem;
    return result;
}

}  // namespace

std::string lowerHex(const uint8_t* bytes, size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // The high half of the byte comes first, as parseHex expects: the byte 10 becomes "0a".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// Walks the name part by part. "a/b.jpg" gives the parts "a" and "b.jpg"; "/a", "a/" and "a//b"
// each give an empty part and are refused, which is also what keeps absolute paths out.
bool validRecordFileName(const std::string& fileName) {
    if (fileName.empty() || fileName.size() > kMaxRecordFileNameBytes) return false;
    if (fileName.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = fileName.find('/', start);
        const size_t end = slash == std::string::npos ? fileName.size() : slash;
        const size_t length = end - start;
        if (length == 0 || length > kMaxNamePartBytes) return false;
        // Compares the whole part, so names that merely begin with dots, such as "..a" or
        // ".hidden", are allowed.
        if (fileName.compare(start, length, ".") == 0 || fileName.compare(start, length, "..") == 0)
            return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string encodeName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // char may be signed, and a byte from 0x80 up would then give a negative index into the
        // digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte)) {
            // "a b%" becomes "a%20b%25".
            out.push_back('%');
            out.push_back(kUpperDigits[byte >> 4]);
            out.push_back(kUpperDigits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Undoes encodeName and refuses what it would not have written. `name` may hold the start of the
// name when false is returned.
bool decodeName(const std::string& text, std::string* name) {
    name->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte != '%') {
            // A byte that should have been escaped, such as a raw space, is refused rather than
            // taken as it is.
            if (needsEscape(byte)) return false;
            name->push_back(text[i]);
            continue;
        }
        // Both digits must still be there: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3,
        // so it is refused.
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1], kUpperDigits);
        const int low = hexValue(text[i + 2], kUpperDigits);
        if (high < 0 || low < 0) return false;
        const auto decoded = static_cast<unsigned char>(high << 4 | low);
        // "%41" is refused, for example, because 'A' is written plainly.
        if (!needsEscape(decoded)) return false;  // one spelling per name
        name->push_back(static_cast<char>(decoded));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return true;
}

// Writes entries in the order given and checks none of them. What parseRecord() would refuse, such
// as a bad file name or two entries for one file, has to be kept out before, as ImportRecord::put
// does.
std::string formatRecord(const std::vector<RecordEntry>& entries,
                         std::optional<uint64_t> nextSequence) {
    bool fileFingerprints = false;
    // The flag counts only together with a fingerprint: without one the entry is written as "-"
    // and the flag is not kept.
    for (const RecordEntry& entry : entries)
        fileFingerprints = fileFingerprints || (entry.thumbnail && entry.thumbnailFromFile);
    // A sequence number decides first, as version 3 also allows the "exif:" form. The parser
    // refuses a version higher than the content needs, so this choice and its checks must agree.
    const int version = nextSequence  ? kRecordVersionWithSequence
                        : fileFingerprints ? kRecordVersionWithFileFingerprints
                                           : kRecordVersion;
    std::string text = kHeader + std::to_string(version) + "\n";
    for (const RecordEntry& entry : entries) {
        text += encodeName(entry.readerName);
        text += '\t';
        text += encodeName(entry.fileName);
        text += '\t';
        text += std::to_string(entry.size);
        text += '\t';
        text += lowerHex(entry.sha256.data(), entry.sha256.size());
        text += '\t';
        if (entry.thumbnail) {
            if (entry.thumbnailFromFile) text += kFromFile;
            text += lowerHex(entry.thumbnail->data(), entry.thumbnail->size());
        } else {
            text += '-';
        }
        text += '\n';
    }
    // Must come directly before the end line; the parser accepts it nowhere else.
    if (nextSequence) text += kSequence + std::to_string(*nextSequence) + "\n";
    text += kEnd + std::to_string(entries.size()) + "\n";
    return text;
}

// Works in three steps: the header and its version, then the split into whole lines, then the
// lines themselves. Entries are handed back as Ok only from the end line.
ParsedRecord parseRecord(const std::string& text) {
    // The header first: a record of another version may be laid out in any way.
    const std::string header = kHeader;
    const size_t headerEnd = text.find('\n');
    uint64_t version = 0;
    if (text.empty()) return Damaged(1, "the file is empty");
    if (text.compare(0, header.size(), header) != 0 || headerEnd == std::string::npos ||
        headerEnd < header.size() ||
        !parseCount(text.substr(header.size(), headerEnd - header.size()), &version))
        return Damaged(1, "the first line is not an import record's header");
    // A well-formed number that is not known here is kept apart from damage, because openRecord
    // sets damaged records aside but refuses those of another version.
    if (version != kRecordVersion && version != kRecordVersionWithFileFingerprints &&
        version != kRecordVersionWithSequence) {
        ParsedRecord result;
        result.status = ParsedRecord::Status::UnknownVersion;
        // The number may be any 64-bit value, so it is capped to fit the int: 5000000000 is
        // reported as 2147483647.
        result.version = version > INT32_MAX ? INT32_MAX : static_cast<int>(version);
        return result;
    }

    // The header stays in as the first element, so lines[i] is line i + 1 of the file, which is
    // the number the errors below use.
    std::vector<std::string> lines = {text.substr(0, headerEnd)};
    size_t start = headerEnd + 1;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string::npos)
            return Damaged(lines.size() + 1, "the last line has no line end (cut off?)");
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }

    ParsedRecord result;
    const bool fileFingerprints = version != kRecordVersion;
    const bool sequence = version == kRecordVersionWithSequence;
    bool anyFromFile = false;
    std::unordered_set<std::string> fileNames;
    const std::string end = kEnd;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // An entry cannot be mistaken for this line: a reader's name "end" is followed by a tab,
        // and a space in a name is written as %20.
        if (line.compare(0, end.size(), end) == 0) {
            uint64_t count = 0;
            // The count catches entry lines that were lost or added whole, which leave no other
            // trace in the text.
            if (!parseCount(line.substr(end.size()), &count) || count != result.entries.size())
                return Damaged(i + 1, "the end line does not count the entries before it");
            if (i + 1 != lines.size()) return Damaged(i + 2, "there are lines after the end line");
            // One spelling for each record: without such a fingerprint it is version 1, without
            // a sequence number version 1 or 2.
            if (sequence && !result.nextSequence)
                return Damaged(1, "a version 3 record holds no sequence number");
            // Version 3 is exempt, since it may hold such a fingerprint or not.
            if (!sequence && fileFingerprints && !anyFromFile)
                return Damaged(1, "a version 2 record holds no fingerprint of a file's own");
            result.status = ParsedRecord::Status::Ok;
            return result;
        }
        // Allowed once, only in version 3, with a number from 1 up, and only as the last line but
        // one: with 5 lines it must be at i = 3, as 3 + 2 = 5.
        if (line.compare(0, std::strlen(kSequence), kSequence) == 0) {
            uint64_t next = 0;
            if (!sequence || result.nextSequence ||
                !parseCount(line.substr(std::strlen(kSequence)), &next) || next == 0 ||
                i + 2 != lines.size())
                return Damaged(i + 1, "a sequence line out of place");
            result.nextSequence = next;
            continue;
        }
        RecordEntry entry;
        if (const char* problem = parseEntry(line, fileFingerprints, &entry))
            return Damaged(i + 1, problem);
        // Remembered for the check at the end line, which has to know whether version 2 was
        // needed.
        anyFromFile = anyFromFile || entry.thumbnailFromFile;
        // Compared after decoding, so these are the real file names. ImportRecord holds one entry
        // per file, and a second would silently replace the first.
        if (!fileNames.insert(entry.fileName).second)
            return Damaged(i + 1, "a second entry for the same file");
        result.entries.push_back(std::move(entry));
    }
    // Reached when the lines run out before an end line, which includes a record of nothing but
    // its header; even an empty record ends with "end 0".
    return Damaged(lines.size() + 1, "the end line is missing (cut off?)");
}

}  // namespace zorv::record
