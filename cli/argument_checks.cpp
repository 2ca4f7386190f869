#include "argument_checks.h"

#include <cctype>
#include <map>

#include "console.h"

namespace zorv::cli {

namespace {

std::string commandList(CLI::App& app) {
    std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
    std::string list;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) list += i + 1 == commands.size() ? " or " : ", ";
        list += commands[i]->get_name();
    }
    return list;
}

bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// "--port NAME", for the sentences.
std::string withValue(const CLI::Option& option, const std::string& name) {
    std::string type = option.get_type_name();
    return type.empty() ? name : name + " " + type;
}

bool takesWords(const CLI::App& command) {
    return !command.get_options([](const CLI::Option* option) { return option->get_positional(); })
                .empty();
}

}  // namespace

CLI::App* findCommand(CLI::App& app, const std::string& name) {
    std::vector<CLI::App*> found =
        app.get_subcommands([&name](CLI::App* sub) { return sub->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

Words checkWords(CLI::App& app, const std::vector<std::string>& args) {
    Words words;
    CLI::App* command = nullptr;
    std::map<std::string, int> given;
    const CLI::Option* tookCommandWord = nullptr;  // a value before the command that is a command
    std::string tookCommandName;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            if (!command && i + 1 < args.size()) {
                words.command = args[i + 1];
                words.commandIndex = static_cast<int>(i + 1);
            }
            break;
        }
        if (!isOption(word)) {
            if (command && takesWords(*command)) continue;  // picture numbers and the like
            if (command)
                throw usageError("unexpected " + printable(word) + " after " + command->get_name() +
                                 " (zorv help " + command->get_name() + " tells more).");
            if (words.command == "help") {
                if (words.helpTopic) throw usageError("zorv help takes one command.");
                words.helpTopic = word;
            } else {
                words.command = word;
                words.commandIndex = static_cast<int>(i);
            }
            if (word == "help") continue;
            command = findCommand(app, word);
            if (command == nullptr)
                throw usageError("'" + printable(word) +
                                 "' is not a command of zorv; the commands are " +
                                 commandList(app) + " (zorv help tells more).");
            continue;
        }
        if (command && takesWords(*command) && std::isdigit(static_cast<unsigned char>(word[1])))
            throw usageError(printable(word) + " is not a picture number: pictures count from 1.");
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (name == "-h" || name == "--help" || name == "--version") {
            words.help = true;
            continue;
        }
        if (words.command == "help")
            throw usageError("zorv help takes a command, not " + printable(name) + ".");
        CLI::Option* option = command ? command->get_option_no_throw(name) : nullptr;
        if (option == nullptr) option = app.get_option_no_throw(name);
        if (option == nullptr) {
            if (command)
                throw usageError("unknown option " + printable(name) + " for " +
                                 command->get_name() + " (zorv help " + command->get_name() +
                                 " lists its options).");
            // An option of the command that follows, given before it.
            for (size_t j = i + 1; j < args.size(); ++j) {
                if (isOption(args[j])) continue;
                CLI::App* later = findCommand(app, args[j]);
                if (later != nullptr && later->get_option_no_throw(name) != nullptr)
                    throw usageError(name + " belongs after the command (zorv " + args[j] + " " +
                                     name + ").");
                break;
            }
            throw usageError("unknown option " + printable(name) +
                             " (zorv help lists the options).");
        }
        const bool takesValue = option->get_expected_max() > 0;
        if (takesValue && equals == std::string::npos) {
            if (i + 1 >= args.size() || isOption(args[i + 1]) || args[i + 1] == "--")
                throw usageError(name + " needs a value (" + withValue(*option, name) + ").");
            ++i;
            if (!command && findCommand(app, args[i]) != nullptr) {
                tookCommandWord = option;
                tookCommandName = args[i];
            }
        }
        const bool repeatable = option->get_items_expected_max() > 1 || !takesValue;
        if (!repeatable && ++given[option->get_name()] == 2)
            throw usageError(name + " is given twice; give it once.");
    }
    if (!words.command && tookCommandWord != nullptr)
        throw usageError(tookCommandWord->get_name() + " needs a value before the command (zorv " +
                         withValue(*tookCommandWord, tookCommandWord->get_name()) + " " +
                         tookCommandName + ").");
    if (!words.command && !words.help)
        throw usageError("give a command: " + commandList(app) + " (zorv help tells more).");
    return words;
}

}  // namespace zorv::cli
