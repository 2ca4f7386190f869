/*
 * Sets up gettext and looks messages up in zorv's own domain. useTranslations() has to run before
 * the lookups, or they stay in the "C" locale. fill() then puts values into the places of a
 * pattern already translated.
 */
#include "importer/translation.h"

#include <libintl.h>
#include <sys/stat.h>

#include <clocale>
#include <vector>

#include "importer/session/plugin_library.h"

namespace zorv::importer {

namespace {

constexpr const char kDomain[] = "zorv";

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void useTranslations() {
    // Only these two: LC_NUMERIC, LC_TIME and LC_COLLATE stay "C" for every file we and the
    // plugin write and every line a program reads.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    const std::string beside = executableFolder() + "/" ZORV_LOCALE_REL;
    // Without that folder the domain stays unbound, and gettext looks in its default directory.
    if (isFolder(beside)) bindtextdomain(kDomain, beside.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* tr(const char* message) {
    return dgettext(kDomain, message);
}

const char* trn(const char* one, const char* many, unsigned long count) {
    return dngettext(kDomain, one, many, count);
}

std::string fill(const std::string& pattern, std::initializer_list<std::string> arguments) {
    const std::vector<std::string> values(arguments);
    std::string text;
    text.reserve(pattern.size() + 16 * values.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            text += '{';
            ++i;
            continue;
        }
        if (pattern[i] == '{') {
            size_t end = i + 1;
            size_t number = 0;
            // The bound on `number` stops long digit runs before they overflow: "{1234}" stops at
            // 123, finds no closing brace and stays as text.
            while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9' &&
                   number < 100)
                number = number * 10 + static_cast<size_t>(pattern[end++] - '0');
            // Places count from 1: with two arguments {2} is filled, while {0}, {3} and {} are
            // copied as they stand.
            if (end > i + 1 && end < pattern.size() && pattern[end] == '}' && number >= 1 &&
                number <= values.size()) {
                // The value goes to the output, which is not scanned again, so braces inside an
                // argument stay as they are.
                text += values[number - 1];
                i = end;
                continue;
            }
        }
        text += pattern[i];
    }
    return text;
}

}  // namespace zorv::importer
