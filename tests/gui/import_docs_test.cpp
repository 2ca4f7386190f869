// zorv-import's man page and its --help name the same options.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/process.h"

namespace zorv::test {
namespace {

std::set<std::string> longOptions(const std::string& text, const std::regex& where) {
    std::set<std::string> names;
    static const std::regex option("--[a-z][a-z-]*");
    for (std::sregex_iterator line(text.begin(), text.end(), where), end; line != end; ++line) {
        const std::string found = line->str();
        for (std::sregex_iterator it(found.begin(), found.end(), option), none; it != none; ++it)
            names.insert(it->str());
    }
    return names;
}

TEST(ImportDocs, TheManPageAndHelpNameTheSameOptions) {
    ProcessResult help = runProcess({std::string(ZORV_BUILD_DIR) + "/bin/zorv-import", "--help"});
    ASSERT_TRUE(help.exited(0)) << help.err;
    // --help: the option column of each "  -x,--name ARG   what" line.
    const std::set<std::string> helpOptions =
        longOptions(help.out, std::regex("^ +-[-a-z,]+", std::regex::multiline));

    std::ifstream file(ZORV_SOURCE_DIR "/man/zorv-import.1.scd");
    std::stringstream page;
    page << file.rdbuf();
    const std::string text = page.str();
    const size_t options = text.find("\n# OPTIONS\n");
    ASSERT_NE(options, std::string::npos);
    const std::string section = text.substr(options, text.find("\n# ", options + 1) - options);
    // The man page: each entry's first line, "*--port* _NAME_".
    const std::set<std::string> manOptions =
        longOptions(section, std::regex("^\\*-[^\n]*", std::regex::multiline));

    EXPECT_TRUE(helpOptions.count("--port")) << help.out;
    EXPECT_EQ(manOptions, helpOptions);
}

}  // namespace
}  // namespace zorv::test
