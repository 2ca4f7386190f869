/*
 * Walks a command line word by word and throws one sentence at the first thing wrong with it.
 * checkWords makes a WordChecker for a single pass: plain words become the command, the help topic
 * or words the command takes, and options are looked up in the command first and then in the app.
 * The command found so far decides how later words are judged, so the order of the pass matters.
 * The app must already hold its commands and options, because the answers come from asking it.
 * What is missing is told after the last word.
 */
#include "argument_checks.h"

#include <cctype>
#include <map>

#include "console.h"
#include "importer/translation.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

std::string commandList(CLI::App& app) {
    // The overload with a filter goes over the commands defined; without one it returns those
    // already parsed, which are none at this point.
    std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
    std::string list;
    for (size_t i = 0; i < commands.size(); ++i) {
        // The last name gets the " or ": three commands a, b and c give "a, b or c", and a single
        // one gives just its name.
        if (i > 0) list += i + 1 == commands.size() ? tr(" or ") : ", ";
        list += commands[i]->get_name();
    }
    return list;
}

// A lone "-" is a plain word. "--" passes as an option here, so callers that must tell it apart
// compare with it themselves.
bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// "--port NAME", for the sentences.
std::string withValue(const CLI::Option& option, const std::string& name) {
    std::string type = option.get_type_name();
    return type.empty() ? name : name + " " + type;
}

// True when the command has a positional option, as get has for its picture numbers.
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

namespace {

// Goes through the words once, left to right, keeping what the checks need to know of the
// words before.
class WordChecker {
public:
    WordChecker(CLI::App& app, const std::vector<std::string>& args) : fApp(app), fArgs(args) {}

    Words check() {
        // Index 0 is the program's name, so the indices kept in fWords are those of argv.
        for (size_t i = 1; i < fArgs.size(); ++i) {
            const std::string& word = fArgs[i];
            if (word == "--") {
                endOfOptions(i);
                break;
            }
            // optionWord may move i onto the option's value, so that the value is not judged again
            // as a word of its own.
            if (isOption(word))
                i = optionWord(i);
            else
                plainWord(i);
        }
        finish();
        return fWords;
    }

private:
    // After "--" every word is a plain one; the first names the command when none did.
    void endOfOptions(size_t i) {
        // The word is noted but not looked up, so a wrong name after "--" is left to the parser.
        if (!fCommand && i + 1 < fArgs.size()) {
            fWords.command = fArgs[i + 1];
            fWords.commandIndex = static_cast<int>(i + 1);
        }
    }

    // The command word, the topic of "zorv help", or a word the command takes.
    void plainWord(size_t i) {
        const std::string& word = fArgs[i];
        if (fCommand && takesWords(*fCommand)) return;  // picture numbers and the like
        if (fCommand)
            throw usageError(fill(tr("unexpected {1} after {2} (zorv help {2} tells more)."),
                                  {printable(word), fCommand->get_name()}));
        // "help" leaves fCommand null, so the word after it arrives here. That topic then goes
        // through findCommand below, and a mistyped one gets the same sentence as a mistyped
        // command.
        if (fWords.command == "help") {
            if (fWords.helpTopic) throw usageError(tr("zorv help takes one command."));
            fWords.helpTopic = word;
        } else {
            fWords.command = word;
            fWords.commandIndex = static_cast<int>(i);
        }
        if (word == "help") return;
        fCommand = findCommand(fApp, word);
        if (fCommand == nullptr)
            throw usageError(fill(tr("'{1}' is not a command of zorv; the commands are {2} (zorv "
                                     "help tells more)."),
                                  {printable(word), commandList(fApp)}));
    }

    // An option, with its value when it takes one; returns the index of its last word.
    size_t optionWord(size_t i) {
        const std::string& word = fArgs[i];
        // With get, "-5" is told as a bad picture number instead of an unknown option. isOption
        // has made sure that word[1] exists, and the cast is needed because isdigit is undefined
        // for negative char values.
        if (fCommand && takesWords(*fCommand) && std::isdigit(static_cast<unsigned char>(word[1])))
            throw usageError(
                fill(tr("{1} is not a picture number: pictures count from 1."), {printable(word)}));
        // "--port=x" gives the name "--port"; without "=" the position is npos and substr keeps
        // the whole word.
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        // Comes before the refusal below, so "zorv help --help" passes.
        if (name == "-h" || name == "--help" || name == "--version") {
            fWords.help = true;
            return i;
        }
        if (fWords.command == "help")
            throw usageError(fill(tr("zorv help takes a command, not {1}."), {printable(name)}));
        // The command's own option wins over a global one of the same name; config has a --port of
        // its own.
        CLI::Option* option = fCommand ? fCommand->get_option_no_throw(name) : nullptr;
        if (option == nullptr) option = fApp.get_option_no_throw(name);
        if (option == nullptr) unknownOption(i, name);
        // Flags expect no value, so their maximum is 0; --wait is one, and its duration can come
        // only after "=".
        const bool takesValue = option->get_expected_max() > 0;
        if (takesValue && equals == std::string::npos) {
            // A value that itself begins with "-" has to be written as --name=value, since here it
            // reads as the next option. A lone "-" is accepted.
            if (i + 1 >= fArgs.size() || isOption(fArgs[i + 1]) || fArgs[i + 1] == "--")
                throw usageError(
                    fill(tr("{1} needs a value ({2})."), {name, withValue(*option, name)}));
            ++i;
            // In "zorv --port list" the word list is taken as the port. It is remembered so that
            // finish can explain why no command was found.
            if (!fCommand && findCommand(fApp, fArgs[i]) != nullptr) {
                fTookCommandWord = option;
                fTookCommandName = fArgs[i];
            }
        }
        const bool repeatable = option->get_items_expected_max() > 1 || !takesValue;
        // Counted under the option's main name, so -o and --out add up to two. Flags and options
        // that collect several values are exempt.
        if (!repeatable && ++fGiven[option->get_name()] == 2)
            throw usageError(fill(tr("{1} is given twice; give it once."), {name}));
        return i;
    }

    // Throws the sentence for an option neither the command nor zorv has.
    [[noreturn]] void unknownOption(size_t i, const std::string& name) {
        if (fCommand)
            throw usageError(
                fill(tr("unknown option {1} for {2} (zorv help {2} lists its options)."),
                     {printable(name), fCommand->get_name()}));
        // An option of the command that follows, given before it.
        for (size_t j = i + 1; j < fArgs.size(); ++j) {
            // Looks only at the first plain word ahead: in "zorv --json list", list has --json, so
            // the sentence suggests "zorv list --json".
            if (isOption(fArgs[j])) continue;
            CLI::App* later = findCommand(fApp, fArgs[j]);
            if (later != nullptr && later->get_option_no_throw(name) != nullptr)
                throw usageError(
                    fill(tr("{1} belongs after the command (zorv {2} {1})."), {name, fArgs[j]}));
            break;
        }
        throw usageError(
            fill(tr("unknown option {1} (zorv help lists the options)."), {printable(name)}));
    }

    // What is missing once every word is seen.
    void finish() {
        // Tested before the general sentence, which would ask for a command the user believes to
        // have typed.
        if (!fWords.command && fTookCommandWord != nullptr)
            throw usageError(fill(
                tr("{1} needs a value before the command (zorv {2} {3})."),
                {fTookCommandWord->get_name(),
                 withValue(*fTookCommandWord, fTookCommandWord->get_name()), fTookCommandName}));
        if (!fWords.command && !fWords.help)
            throw usageError(
                fill(tr("give a command: {1} (zorv help tells more)."), {commandList(fApp)}));
    }

    CLI::App& fApp;
    // A reference, so the words must outlive the checker; the one in checkWords is gone when the
    // call returns.
    const std::vector<std::string>& fArgs;
    Words fWords;
    // Null until a known command is seen; "help" itself does not set it.
    CLI::App* fCommand = nullptr;
    std::map<std::string, int> fGiven;
    const CLI::Option* fTookCommandWord = nullptr;  // a value before the command that is a command
    std::string fTookCommandName;
};

}  // namespace

Words checkWords(CLI::App& app, const std::vector<std::string>& args) {
    return WordChecker(app, args).check();
}

}  // namespace zorv::cli
