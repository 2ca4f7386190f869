// The README's tables, the man page and zorv --help name the same commands and the same
// global options.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "zorv_fixture.h"

namespace zorv::test {
namespace {

using Names = std::set<std::string>;

// The lines of `text` from the one that starts with `heading` to the next blank line that
// follows at least one other line, or to the next line starting with `end`.
std::vector<std::string> section(const std::string& text, const std::string& heading,
                                 const std::string& end) {
    std::vector<std::string> found;
    bool in = false;
    for (const std::string& line : lines(text)) {
        if (!in) {
            in = line.rfind(heading, 0) == 0;
            continue;
        }
        if (!end.empty() && line.rfind(end, 0) == 0) break;
        if (end.empty() && line.empty() && !found.empty()) break;
        found.push_back(line);
    }
    return found;
}

// Every long option ("--port") in `text`.
Names longOptions(const std::string& text) {
    Names names;
    static const std::regex option("--[a-z][a-z-]*");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert(it->str());
    return names;
}

// The first group of `pattern` in each line where it matches.
Names firstMatches(const std::vector<std::string>& rows, const char* pattern) {
    const std::regex expression(pattern);
    Names names;
    for (const std::string& row : rows) {
        std::smatch match;
        if (std::regex_search(row, match, expression)) names.insert(match[1]);
    }
    return names;
}

// The long options in the rows that start with `start`, up to `end` in each.
Names optionsOfRows(const std::vector<std::string>& rows, const std::string& start,
                    const std::string& end) {
    Names names;
    for (const std::string& row : rows) {
        if (row.rfind(start, 0) != 0) continue;
        Names found = longOptions(row.substr(0, row.find(end)));
        names.insert(found.begin(), found.end());
    }
    return names;
}

TEST(DocsAgree, TheReadmeTheManPageAndHelpNameTheSameCommandsAndGlobalOptions) {
    // --help: "Subcommands:" and "Options:".
    ProcessResult help = runProcess({zorvPath(), "--help"});
    ASSERT_EQ(help.status, 0);
    Names helpCommands, helpOptions;
    for (const std::string& line : section(help.out, "Subcommands:", ""))
        helpCommands.insert(line.substr(2, line.find(' ', 2) - 2));
    for (const std::string& line : section(help.out, "Options:", "")) {
        Names found = longOptions(line.substr(0, line.find("  ", 2)));
        helpOptions.insert(found.begin(), found.end());
    }

    // The README: the rows of its commands table, and of the global options table after it.
    const std::string readme = readText(ZORV_SOURCE_DIR "/README.md");
    const Names readmeCommands =
        firstMatches(section(readme, "## Commands", "Global options"), "^\\| `zorv ([a-z]+)");
    const Names readmeOptions =
        optionsOfRows(section(readme, "Global options", "`--json`"), "| `-", " | ");
    // The man page's source: the entries of COMMANDS and of GLOBAL OPTIONS.
    const std::string page = readText(ZORV_SOURCE_DIR "/man/zorv.1.scd");
    const Names manCommands = firstMatches(section(page, "# COMMANDS", "# "), "^\\*([a-z]+)\\*");
    const Names manOptions = optionsOfRows(section(page, "# GLOBAL OPTIONS", "# "), "*-", "\n");

    EXPECT_GE(helpCommands.size(), 10u);
    EXPECT_TRUE(helpOptions.count("--port")) << "the parse found the options";
    EXPECT_EQ(readmeCommands, helpCommands);
    EXPECT_EQ(manCommands, helpCommands);
    EXPECT_EQ(readmeOptions, helpOptions);
    EXPECT_EQ(manOptions, helpOptions);
}

}  // namespace
}  // namespace zorv::test
