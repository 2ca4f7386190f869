/*
 * Splits a --name template into parts and builds file names from them. parse() is the one place
 * that knows the syntax; the check, the two queries and nameFromTemplate() each run it afresh, so
 * nothing is kept between calls. checkNameTemplate() has to pass first, because nameFromTemplate()
 * does not itself look for a slash, a control character or a leading dot. Lengths are counted in
 * bytes: the fixed parts at their longest, with the reader's name taking what is left.
 */
#include "importer/output_folder/name_template.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "importer/errors.h"

namespace zorv::importer {

namespace {

constexpr size_t kMaxName = 255;
constexpr int kMaxWidth = 9;

// A part is either literal text (code 0) or one field letter. %% is folded into the text, so '%'
// never appears as the code of a finished part.
struct Field {
    char code = 0;  // 0: plain text
    int width = 0;  // %4n
    std::string text;
};

// The template's parts; throws on a field it does not know.
std::vector<Field> parse(const std::string& nameTemplate) {
    std::vector<Field> fields;
    for (size_t i = 0; i < nameTemplate.size(); ++i) {
        const char c = nameTemplate[i];
        if (c != '%') {
            // Neighbouring text is joined into one part: "a%%b" gives the single text "a%b".
            if (fields.empty() || fields.back().code != 0) fields.push_back({});
            fields.back().text += c;
            continue;
        }
        Field field;
        // Walks past the digits to the letter: in "%4n" the width becomes 4 and `at` ends on the
        // n, from where the loop goes on once i is set to it.
        size_t at = i + 1;
        while (at < nameTemplate.size() && nameTemplate[at] >= '0' && nameTemplate[at] <= '9')
            field.width = field.width * 10 + (nameTemplate[at++] - '0');
        if (at >= nameTemplate.size())
            throw usageError("--name: the template ends in the middle of a field (" +
                             printable(nameTemplate) + "); %% gives a % sign.");
        field.code = nameTemplate[at];
        const bool known = std::string("YmdHMSfFin%").find(field.code) != std::string::npos;
        // A width is for n alone and at most 9, so both %4Y and %10n are refused.
        if (!known || (field.width != 0 && field.code != 'n') || field.width > kMaxWidth)
            throw usageError("--name: %" + nameTemplate.substr(i + 1, at - i) +
                             " is not a field of a name template; it takes %Y %m %d %H %M %S, "
                             "%f (the reader's name), %F (with its extension), %i (the picture's "
                             "number), %n or %4n (a sequence) and %%.");
        if (field.code == '%') {
            if (fields.empty() || fields.back().code != 0) fields.push_back({});
            fields.back().text += '%';
        } else {
            fields.push_back(field);
        }
        i = at;
    }
    return fields;
}

// Pads with zeros but never cuts: 7 at width 4 gives "0007", 12345 stays "12345", and width 0 adds
// nothing.
std::string digits(long long value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

// The last dot counts, so "a.b.JPG" gives ".JPG". A name whose only dot comes first has no
// extension, which keeps its stem from being empty.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The longest a field other than the reader's name can be.
size_t longest(const Field& field) {
    // 10 is the length of 2147483647, the largest 32-bit int, and 20 that of the largest uint64_t.
    // The letters f and F would fall to the default, so callers must leave them out.
    switch (field.code) {
        case 0:
            return field.text.size();
        case 'Y':
            return 4;
        case 'i':
            return 10;
        case 'n':
            return std::max<size_t>(20, static_cast<size_t>(field.width));
        default:
            return 2;
    }
}

// Cut to at most `room` bytes, back to the start of a UTF-8 character.
std::string cut(std::string text, size_t room) {
    if (text.size() <= room) return text;
    // For "aé" (bytes 61 C3 A9) and room 2, text[2] is A9, a continuation byte, so end steps back
    // to 1 and "a" is left rather than half a character.
    size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

void checkNameTemplate(const std::string& nameTemplate) {
    if (nameTemplate.empty()) return;
    for (unsigned char c : nameTemplate) {
        if (c == '/')
            throw usageError("--name: a file name cannot hold a \"/\" (" + printable(nameTemplate) +
                             "); --into makes folders.");
        if (c < 0x20 || c == 0x7f)
            throw usageError("--name: the template holds a control character (" +
                             printable(nameTemplate) + ").");
    }
    if (nameTemplate[0] == '.')
        throw usageError("--name: a name starting with \".\" would be a hidden file (" +
                         printable(nameTemplate) + ").");
    // Reader's names are not summed, since nameFromTemplate() can shorten them. Text and the other
    // fields cannot shrink, so together they may take at most 247 bytes.
    size_t room = 0;
    bool anyField = false;
    for (const Field& field : parse(nameTemplate)) {
        anyField = anyField || field.code != 0;
        if (field.code != 'f' && field.code != 'F') room += longest(field);
    }
    if (room + 8 > kMaxName)  // the extension, and a "-2" if the name is taken
        throw usageError("--name: the names it makes would be longer than a file name can be (" +
                         std::to_string(kMaxName) + " bytes).");
    if (!anyField)
        throw usageError(
            "--name: the template has no field, so every picture would get the "
            "same name (" +
            printable(nameTemplate) + ").");
}

bool templateCountsSequence(const std::string& nameTemplate) {
    for (const Field& field : parse(nameTemplate))
        if (field.code == 'n') return true;
    return false;
}

bool templateUsesDate(const std::string& nameTemplate) {
    for (const Field& field : parse(nameTemplate))
        if (std::string("YmdHMS").find(field.code) != std::string::npos && field.code != 0)
            return true;
    return false;
}

std::string nameFromTemplate(const std::string& nameTemplate, const NameFields& fields) {
    const std::vector<Field> parts = parse(nameTemplate);
    const std::string extension = extensionOf(fields.flatName);
    const std::string stem = fields.flatName.substr(0, fields.flatName.size() - extension.size());
    bool withExtension = false;
    // For "%Y-%f" and "IMG_0001.JPG", fixed is 4 + 1 = 5; with 4 for the extension and 6 spare,
    // the name may take 255 - 15 = 240 bytes. A second %f would halve that to 120 each. The
    // std::min below keeps the unsigned subtraction from wrapping.
    size_t fixed = 0, names = 0;
    for (const Field& field : parts) {
        if (field.code == 'f' || field.code == 'F')
            ++names;
        else
            fixed += longest(field);
        withExtension = withExtension || field.code == 'F';
    }
    // What each reader's name may take of the 255 bytes, after the rest and a "-2".
    const size_t room =
        names == 0 ? 0 : (kMaxName - std::min(kMaxName, fixed + extension.size() + 6)) / names;
    std::string name;
    // A tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become "2024" and
    // "01".
    const std::tm& t = fields.taken;
    for (const Field& field : parts) {
        switch (field.code) {
            case 0:
                name += field.text;
                break;
            case 'Y':
                name += digits(t.tm_year + 1900LL, 4);
                break;
            case 'm':
                name += digits(t.tm_mon + 1, 2);
                break;
            case 'd':
                name += digits(t.tm_mday, 2);
                break;
            case 'H':
                name += digits(t.tm_hour, 2);
                break;
            case 'M':
                name += digits(t.tm_min, 2);
                break;
            case 'S':
                name += digits(t.tm_sec, 2);
                break;
            case 'f':
                name += cut(stem, room);
                break;
            case 'F':
                name += cut(stem, room) + extension;
                break;
            case 'i':
                name += std::to_string(fields.number);
                break;
            case 'n':
                name += digits(static_cast<long long>(fields.sequence), field.width);
                break;
        }
    }
    return withExtension ? name : name + extension;
}

}  // namespace zorv::importer
