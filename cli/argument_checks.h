// The words of a command line, checked before the parser sees them, so that what is wrong is
// told in zorv's own sentences: an unknown option is named as an option (also before the
// command, where the parser would blame the command), an option without its value or given
// twice is named, and a word that is not a command says what the commands are.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zorv::cli {

struct Words {
    std::optional<std::string> command;    // the command word as typed; nullopt when none
    int commandIndex = -1;                 // its index in argv
    std::optional<std::string> helpTopic;  // the command after "zorv help"
    bool help = false;  // -h, --help or --version anywhere before "--": no command needed
};

// The command of that name, null when there is none.
CLI::App* findCommand(CLI::App& app, const std::string& name);

// Checks argv against `app` (the global options) and, after the command word, against the
// command's own options. Throws UsageError with the sentence to show.
Words checkWords(CLI::App& app, const std::vector<std::string>& args);

}  // namespace zorv::cli
