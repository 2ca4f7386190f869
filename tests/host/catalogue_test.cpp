// Every translation in po/ keeps the places of its message: a {2} dropped would drop the path
// or number it stands for from what the user reads, and a place the message does not have
// stays in the text as "{3}".
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zorv::test {
namespace {

std::set<std::string> placesIn(const std::string& text) {
    std::set<std::string> places;
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        const size_t end = text.find('}', at);
        if (end != std::string::npos && end > at + 1 &&
            text.find_first_not_of("0123456789", at + 1) == end)
            places.insert(text.substr(at, end - at + 1));
    }
    return places;
}

struct Entry {
    std::string id, plural;
    std::vector<std::string> translations;
};

// The entries of a .po file: the keywords and their quoted lines, as msgmerge writes them.
std::vector<Entry> entriesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<Entry> entries;
    std::string line, *field = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("msgid ", 0) == 0) {
            entries.emplace_back();
            field = &entries.back().id;
        } else if (line.rfind("msgid_plural ", 0) == 0) {
            field = &entries.back().plural;
        } else if (line.rfind("msgstr", 0) == 0) {
            entries.back().translations.emplace_back();
            field = &entries.back().translations.back();
        } else if (line.empty() || line[0] != '"') {
            continue;
        }
        const size_t open = line.find('"');
        if (field != nullptr && open != std::string::npos)
            *field += line.substr(open + 1, line.rfind('"') - open - 1);
    }
    return entries;
}

std::vector<std::string> catalogues() {
    std::vector<std::string> found;
    if (DIR* folder = opendir(ZORV_SOURCE_DIR "/po")) {
        while (dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".po") == 0)
                found.push_back(ZORV_SOURCE_DIR "/po/" + name);
        }
        closedir(folder);
    }
    return found;
}

TEST(Catalogues, EveryTranslationKeepsThePlacesOfItsMessage) {
    const std::vector<std::string> files = catalogues();
    ASSERT_FALSE(files.empty()) << "no po/*.po";
    for (const std::string& file : files) {
        for (const Entry& entry : entriesOf(file)) {
            std::set<std::string> wanted = placesIn(entry.id);
            const std::set<std::string> plural = placesIn(entry.plural);
            wanted.insert(plural.begin(), plural.end());
            for (const std::string& translation : entry.translations) {
                if (translation.empty()) continue;  // not translated: the English is shown
                const std::set<std::string> has = placesIn(translation);
                // A plural form may leave out the count ("eine Datei"), never add a place.
                const bool fits = entry.plural.empty() ? has == wanted
                                                       : std::includes(wanted.begin(), wanted.end(),
                                                                       has.begin(), has.end());
                EXPECT_TRUE(fits) << file << ": \"" << entry.id << "\" as \"" << translation
                                  << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace zorv::test
