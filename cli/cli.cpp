// The command line of zorv: one function sets up each command's options, run() checks the
// words, parses and runs the command.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

#include "importer/signals.h"
#include "commands.h"
#include "importer/session/settings.h"
#include "argument_checks.h"
#include "durations.h"
#include "importer/translation.h"
#include "translated_help.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

// Written by the signal handler when a second signal ends a stopping run at once.
const char kStopNote[] =
    N_("\nzorv: ended at once; the port was released on exit, but the reader may be left at the "
       "session's speed (the next zorv looks for it there).\n");

// Kept untranslated here and passed through tr() where a footer is built.
const char kExitStatuses[] =
    N_("Exit status: 0 done, 1 the reader, the port or the disk failed, 2 a wrong command line, "
       "3 some pictures were imported and some were not; a run stopped by a signal ends by it.");

// Which global options a command acts on; the others are refused with it.
enum GlobalUse : unsigned { kUsesPlugin = 1, kUsesPort = 2 };

// The parser is given references to these fields when the options are set up and writes through
// them while parsing. The object must therefore stay in place until parsing is over, and a field
// keeps its default when its option was not given.
struct CommandLine {
    GlobalOptions options;
    // Kept as text so that checkGlobalsFor can parse both together once it knows the command.
    std::string portText, speedText;
    // Apart from portText and speedText, because config has its own --port and --speed, which mean
    // the values to save, and dispatch has to tell the two pairs apart.
    std::string configPort, configSpeed;
    bool findSave = false;
    bool window = false;
    SimCommandOptions sim;
    double randomRate = 0;
    unsigned long long seed = 0;
    // Set by setupSim. Their count tells a rate or seed of 0 that was typed from one that was not
    // given.
    CLI::Option* rateOption = nullptr;
    CLI::Option* seedOption = nullptr;
    // One for each command, so that options bound for thumbs never write into those of get.
    ImportArgs thumbs, get;
    std::string waitText;  // get --wait=DURATION
    std::string demoOut;
    std::string verifyFolder;
    // The global options each command acts on (GlobalUse), by its name.
    std::map<std::string, unsigned> globalUse;
};

// The caller returns this value as the exit status. The prefix is added here, so the sentences
// thrown elsewhere come without it.
int usage(Console& console, const std::string& sentence) {
    console.message("zorv: " + sentence);
    return kExitUsage;
}

// A command, with the global options it takes kept for the checks and told in its help's footer.
CLI::App* command(CLI::App& app, CommandLine& line, const std::string& name,
                  const std::string& what, unsigned uses) {
    CLI::App* sub = app.add_subcommand(name, what);
    // checkGlobalsFor reads this with at(), which throws for a name it does not hold, so a new
    // command has to be made through this function.
    line.globalUse[name] = uses;
    // With both bits set the footer lists "--port NAME, --speed BPS, -v/--verbose, --plugin PATH";
    // with none only -v/--verbose is left.
    std::string globals = "-v/--verbose";
    if (uses & kUsesPort) globals = "--port NAME, --speed BPS, " + globals;
    if (uses & kUsesPlugin) globals += ", --plugin PATH";
    sub->footer(fill(tr("Global options it takes (before or after {1}): {2}."), {name, globals}) +
                "\n" + tr(kExitStatuses));
    return sub;
}

// The commands that take --json share one field, which works because a run has exactly one
// command. addQuiet relies on the same.
void addJson(CLI::App* sub, CommandLine& line, const std::string& what) {
    sub->add_flag("--json", line.options.json, what);
}

void addQuiet(CLI::App* sub, CommandLine& line) {
    sub->add_flag("-q,--quiet", line.options.quiet,
                  tr("print only the results and the errors: no progress, notes or summary"));
}

void addSelection(CLI::App* sub, ImportArgs& args) {
    sub->add_flag("--all", args.selection.all, tr("every picture (the default)"));
    // A name without dashes makes a positional option. takesWords finds it, and so checkWords lets
    // "2-4 7" through after get and thumbs.
    sub->add_option(
           "N", args.selection.numbers,
           tr("picture numbers as zorv list shows them, ranges (2-4, 3-) and lists (1,3,5)"))
        ->type_name("");
}

// The type names given here also appear in the sentences of checkWords: a --port without its value
// is told as "--port needs a value (--port NAME)".
void setupGlobals(CLI::App& app, CommandLine& line) {
    app.add_option("--port", line.portText,
                   tr("serial port for this run only (a name from zorv ports, or a device path)"))
        ->type_name("NAME");
    app.add_option("--speed", line.speedText,
                   fill(tr("speed for this run only: {1}"), {importer::speedChoices()}))
        ->type_name("BPS");
    app.add_flag("-v,--verbose", line.options.verbose,
                 tr("print every diagnostic of the plugin on stderr, in order"));
    // Written straight into the session's options, so no later step has to carry it over.
    app.add_option("--plugin", line.options.session.pluginPath,
                   tr("the plugin library to load (default: the one installed beside zorv)"))
        ->type_name("PATH");
}

// Defined so that help shows up among the commands. parse() turns "zorv help COMMAND" into another
// command line, so dispatch has no branch for it.
void setupHelp(CLI::App& app, CommandLine& line) {
    command(app, line, "help", tr("what zorv or one of its commands takes (zorv help COMMAND)"), 0);
}

void setupInfo(CLI::App& app, CommandLine& line) {
    CLI::App* info = command(
        app, line, "info", tr("the plugin's revision, version, notices and cameras"), kUsesPlugin);
    addJson(info, line, tr("print one JSON object"));
}

void setupPorts(CLI::App& app, CommandLine& line) {
    // Without kUsesPort, checkGlobalsFor refuses --port and --speed with this command; the same
    // goes for info, find, sim, verify and demo.
    CLI::App* ports = command(app, line, "ports", tr("the serial ports of this machine"), 0);
    addJson(ports, line, tr("print one JSON object per port"));
}

void setupConfig(CLI::App& app, CommandLine& line) {
    CLI::App* config =
        command(app, line, "config", tr("show or save the serial port and speed"), kUsesPlugin);
    // The same names as the global options. After the word config these are the ones that match,
    // before it the global ones; dispatch counts each on its own app.
    config
        ->add_option("--port", line.configPort,
                     tr("the port to save (a name, a device path or a /dev/serial/by-id path)"))
        ->type_name("NAME");
    config->add_option("--speed", line.configSpeed, tr("the speed to save, in bits per second"))
        ->type_name("BPS");
    config->add_flag("--window", line.window, tr("choose them in the plugin's window"));
}

void setupCheck(CLI::App& app, CommandLine& line) {
    CLI::App* check =
        command(app, line, "check", tr("see whether the reader answers"), kUsesPort | kUsesPlugin);
    addJson(check, line, tr("print one JSON object"));
    addQuiet(check, line);
}

void setupFind(CLI::App& app, CommandLine& line) {
    // It tries every port and speed itself, so a port or speed for one run is refused with it.
    CLI::App* find = command(
        app, line, "find",
        tr("greet on every serial port at every speed: where is the reader, at what speed"), 0);
    find->add_flag("--save", line.findSave, tr("save the port where the reader answered"));
}

void setupSim(CLI::App& app, CommandLine& line) {
    CLI::App* sim = command(app, line, "sim", tr("run a virtual reader on a pseudo-terminal"), 0);
    // Most options below write directly into line.sim. The rate and the seed go through
    // CommandLine first, because dispatch passes them on only when they were typed.
    SimCommandOptions& options = line.sim;
    sim->add_option("--folder", options.folder, tr("serve the JPEG files of this folder"))
        ->type_name("DIR");
    sim->add_option("--swap-stick", options.otherStick,
                    tr("another stick, the JPEG files of this folder: swapped with the one in the "
                       "reader each time its cable is plugged back or it is switched on again"))
        ->type_name("DIR");
    sim->add_option("--block-size", options.blockSize, tr("picture bytes per reply block"))
        ->type_name("N");
    sim->add_flag("--pace", options.pace, tr("take line time for every byte, both ways"));
    sim->add_option("--adapter", options.adapter,
                    tr("put a USB serial adapter with this latency timer between (usb:16ms)"))
        ->type_name("usb:Nms");
    sim->add_option(
           "--fault", options.faults,
           fill(tr("give reply N (from 1) this fault: {1} (repeatable)"), {simFaultChoices()}))
        ->type_name("KIND@N");
    // The handle is kept for dispatch, which asks it whether the option was given.
    line.rateOption = sim->add_option("--random-faults", line.randomRate,
                                      tr("the chance of a fault on each reply"))
                          ->type_name("RATE");
    line.seedOption =
        sim->add_option("--seed", line.seed, tr("seed of the random faults"))->type_name("N");
    sim->add_option("--kinds", options.kinds, tr("kinds of the random faults"))->type_name("a,b,c");
    sim->add_option("--log", options.logPath, tr("log every frame to this file"))
        ->type_name("FILE");
    sim->add_option("--link", options.linkPath,
                    tr("make a symbolic link with this name to the pseudo-terminal"))
        ->type_name("PATH");
}

void setupList(CLI::App& app, CommandLine& line) {
    CLI::App* list = command(app, line, "list", tr("the number and name of each picture"),
                             kUsesPort | kUsesPlugin);
    addJson(list, line, tr("print one JSON object per picture"));
    addQuiet(list, line);
}

// What get and thumbs share: the folder, the selection, --force, --dry-run, -q and --json.
void addImportOptions(CLI::App* sub, ImportArgs& args, CommandLine& line, const char* out,
                      const char* dryRun, const char* json) {
    // The three descriptions come from the caller because get imports pictures while thumbs writes
    // thumbnails and a sheet; the bindings are the same for both.
    sub->add_option("-o,--out", args.out, out)->type_name("DIR");
    addSelection(sub, args);
    sub->add_flag("-f,--force", args.force, tr("replace files that are already there"));
    sub->add_flag("--dry-run", args.dryRun, dryRun);
    addQuiet(sub, line);
    addJson(sub, line, json);
}

void setupThumbs(CLI::App& app, CommandLine& line) {
    CLI::App* thumbs = command(app, line, "thumbs",
                               tr("save each thumbnail as NAME-thumb.png (after the picture's file "
                                  "name) and a contact sheet"),
                               kUsesPort | kUsesPlugin);
    // Passes line.thumbs for the selection and folder, but line as well, since -q and --json live
    // in the shared GlobalOptions.
    addImportOptions(thumbs, line.thumbs, line, tr("the folder to write to (default: here)"),
                     tr("say what would be written, and write nothing"),
                     tr("print one JSON object per picture, then one for the sheet"));
}

void setupGet(CLI::App& app, CommandLine& line) {
    CLI::App* get =
        command(app, line, "get", tr("import pictures under the names the reader gives"),
                kUsesPort | kUsesPlugin);
    addImportOptions(get, line.get, line, tr("the folder to import into (default: here)"),
                     tr("say what would be saved, and save nothing"),
                     tr("print one JSON object per picture, then a summary object"));
    get->add_flag("--again", line.get.again,
                  tr("fetch pictures imported before whose files were deleted since"));
    get->add_option("--backup", line.get.backups,
                    tr("write each picture a second time into this folder, checked (repeatable)"))
        ->type_name("DIR")
        ->allow_extra_args(false);  // one folder each time, so picture numbers may follow
    get->add_option("--name", line.get.nameTemplate,
                    tr("file names from the date taken and a sequence, as %Y%m%d-%4n (default: the "
                       "reader's names)"))
        ->type_name("TEMPLATE");
    get->add_option("--into", line.get.intoTemplate,
                    tr("file pictures into folders by their date, as %Y/%m/%d (default: none)"))
        ->type_name("TEMPLATE");
    // A flag, so that --wait takes its value only after "=" and a picture number may follow.
    get->add_flag("--wait", line.waitText,
                  tr("when the reader is lost, wait for it to come back and go on; =DURATION "
                     "(20s, 5m, 1h) waits at most that long"))
        ->type_name("[=DURATION]");
}

void setupVerify(CLI::App& app, CommandLine& line) {
    CLI::App* verify = command(app, line, "verify",
                               tr("check that the imported files are still as imported (size and "
                                  "SHA-256), reading the folder only"),
                               0);
    // Positional, so takesWords is true for verify and checkWords lets the folder through; a
    // second folder is left to the parser to refuse.
    verify->add_option("DIR", line.verifyFolder, tr("the folder to check (default: here)"))
        ->type_name("");
    addQuiet(verify, line);
    addJson(verify, line, tr("print one JSON object per file that does not hold, then a summary"));
    // Replaces the footer that command() has just set, because the statuses differ: 1 also means
    // that a file does not hold, and 3 does not occur. The line on global options has to be
    // repeated, as the whole footer is replaced.
    verify->footer(fill(tr("Global options it takes (before or after {1}): {2}."),
                        {"verify", "-v/--verbose"}) +
                   "\n" +
                   tr("Exit status: 0 every file the record knows holds, 1 one does not or the "
                      "folder cannot be read, 2 a wrong command line."));
}

void setupDemo(CLI::App& app, CommandLine& line) {
    // Takes --plugin but not --port or --speed, as it works on a virtual reader.
    CLI::App* demo = command(app, line, "demo",
                             tr("list, preview and import the sample pictures of a virtual reader"),
                             kUsesPlugin);
    demo->add_option("-o,--out", line.demoOut,
                     tr("the folder to import into (default: ./zorv-demo)"))
        ->type_name("DIR");
}

// The parser's own sentence, for what checkWords lets through (a value of the wrong type).
std::string parserSentence(const CLI::ParseError& error, const std::string& command) {
    // The parser's text is put in the middle of a sentence, so its first letter is lowered and
    // closing full stops and newlines are dropped. For sim, "Bad value." would become "sim: bad
    // value (zorv help sim tells more)."
    std::string what = error.what();
    // An empty message has no first character to change, and back() on an empty string is
    // undefined, hence the tests.
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(what[0]));
    while (!what.empty() && (what.back() == '.' || what.back() == '\n')) what.pop_back();
    return fill(tr("{1}: {2} (zorv help {1} tells more)."), {command, what});
}

// What the global options given mean for `name`; throws when it does not take one of them.
void checkGlobalsFor(CLI::App& app, CLI::App& sub, CommandLine& line) {
    const std::string name = sub.get_name();
    // Counted instead of looking at the text, so that an option that was given is told from a
    // field left at its default.
    const bool port = app.count("--port") > 0, speed = app.count("--speed") > 0;
    // Leaves before anything is written, so for config the session's options get neither a parsed
    // choice nor the search on every port; dispatch fills in what runConfig needs.
    if (name == "config") return;  // says itself why they do not belong there
    const bool usesPort = (line.globalUse.at(name) & kUsesPort) != 0;
    // When both are given, the sentence names --port only.
    if ((port || speed) && !usesPort)
        throw usageError(fill(tr("{1} is not for zorv {2}, which does not use the saved port (zorv "
                                 "help {2} tells more)."),
                              {port ? "--port" : "--speed", name}));
    // The cast to the base part assigns just the port and speed choice; whatever the session's
    // options add to that base keeps its value. An option not given is passed as nullopt, not as
    // empty text.
    static_cast<importer::OneRunChoice&>(line.options.session) =
        importer::parseOneRunChoice(port ? std::optional(line.portText) : std::nullopt,
                                    speed ? std::optional(line.speedText) : std::nullopt);
    // A newcomer's first zorv list finds the reader wherever it is (the command line's other
    // threads read no environment).
    line.options.session.lookOnEveryPortWhenUnsaved = true;
}

// Commands are told apart by the names the setup functions gave them, so a new command needs a
// branch here too; without one it ends at the throw on the last line.
int dispatch(Console& console, CLI::App& app, CLI::App& sub, CommandLine& line) {
    // Comes first, so that a global option the command does not take stops the run before the
    // command does anything.
    checkGlobalsFor(app, sub, line);
    const std::string name = sub.get_name();
    GlobalOptions& options = line.options;
    if (name == "info") return runInfo(console, options);
    if (name == "ports") return runPorts(console, options);
    if (name == "config") {
        std::optional<std::string> port;
        std::optional<int> speedIndex;
        // Left at nullopt when not given, so runConfig can tell showing from saving; the speed
        // text is parsed only when there is one.
        if (sub.count("--port") > 0) port = line.configPort;
        if (sub.count("--speed") > 0) speedIndex = importer::parseSpeedArgument(line.configSpeed);
        // These two are the global options, typed before config or otherwise matched by the app.
        // They go into the session's options, apart from the values to save.
        if (app.count("--port") > 0) options.session.port = line.portText;
        // The text is not parsed: whatever speed was typed, the index becomes 0, so nothing may
        // take it for the speed asked for.
        if (app.count("--speed") > 0) options.session.speedIndex = 0;
        return runConfig(console, options, port, speedIndex, line.window);
    }
    if (name == "check") return runCheck(console, options);
    if (name == "find") return runFind(console, line.findSave);
    if (name == "sim") {
        // Copied only when typed, so line.sim keeps its own default otherwise; "--seed 0" still
        // counts as a seed given.
        if (line.rateOption->count() > 0) line.sim.randomRate = line.randomRate;
        if (line.seedOption->count() > 0) line.sim.seed = line.seed;
        return runSim(console, line.sim);
    }
    if (name == "list") return runList(console, options);
    if (name == "thumbs") return runThumbs(console, options, line.thumbs);
    if (name == "get") {
        // "--wait" alone leaves waitText as "true", so wait is set and no limit is; "--wait=20s"
        // leaves "20s", which parseWaitLimit turns into the limit.
        if (sub.count("--wait") > 0) {
            line.get.wait = true;
            // Without "=DURATION" the parser gives the flag's own value.
            if (line.waitText != "true") line.get.waitLimit = parseWaitLimit(line.waitText);
        }
        return runGet(console, options, line.get);
    }
    if (name == "verify") return runVerify(console, options, line.verifyFolder);
    if (name == "demo") return runDemo(console, options, line.demoOut);
    throw usageError(tr("give a command (zorv help tells more)."));
}

// Status lines on a terminal only; their escape sequences not for TERM=dumb nor NO_COLOR.
Console::Style consoleStyle() {
    // Only stderr is looked at, so sending the output of zorv list to a file does not change the
    // style.
    if (isatty(STDERR_FILENO) != 1) return Console::Style::Plain;
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set. The null test on term has to come before the
    // comparison, since a std::string cannot be made from a null pointer.
    if ((noColor != nullptr && noColor[0] != '\0') || term == nullptr ||
        std::string(term) == "dumb")
        return Console::Style::StatusWithoutEscapes;
    return Console::Style::Status;
}

// Every command with its options, and the help around them.
void setupCommands(CLI::App& app, CommandLine& line) {
    // TRANSLATORS: keep the commands as they are and the explanations in one column.
    app.footer(std::string(tr("Examples:\n"
                              "  zorv ports                       the serial ports there are\n"
                              "  zorv config --port serial1 --speed 115200\n"
                              "  zorv check                       is the reader there?\n"
                              "  zorv list                        number and name of each picture\n"
                              "  zorv get -o ~/Pictures/stick     import what is not there yet\n"
                              "  zorv get 2-4 7                   pictures 2, 3, 4 and 7\n"
                              "  zorv verify ~/Pictures/stick     are the imported files still as "
                              "imported?\n"
                              "  zorv demo                        try it all on a virtual reader\n"
                              "zorv help COMMAND tells what a command takes.\n")) +
               tr(kExitStatuses));
    // Makes the parser throw CallForVersion, which parse() turns into the end of the run.
    app.set_version_flag("--version", std::string("zorv ") + ZORV_VERSION);
    // Exactly one command, neither none nor two; runChosen takes the first of those parsed.
    app.require_subcommand(1);
    // Lets a global option stand after the command, as in "zorv list --port serial1". Commands
    // inherit this from the app when they are added, so it must come before the setup calls below.
    app.fallthrough();

    // The order of these calls is the order of the commands in the help and in the sentences of
    // checkWords, which therefore end in "or demo".
    setupGlobals(app, line);
    setupHelp(app, line);
    setupInfo(app, line);
    setupPorts(app, line);
    setupConfig(app, line);
    setupCheck(app, line);
    setupFind(app, line);
    setupSim(app, line);
    setupList(app, line);
    setupThumbs(app, line);
    setupGet(app, line);
    setupVerify(app, line);
    setupDemo(app, line);
    // Last, when all the commands and options have been added.
    translateHelp(app);
}

// Parses argv, checked before as `words`; zorv help COMMAND is parsed as zorv COMMAND --help, so
// the usage line names zorv too. The exit status when the run ends here (help, the version, a
// wrong command line), nullopt when the command is to run.
std::optional<int> parse(Console& console, CLI::App& app, const Words& words, int argc,
                         char** argv) {
    // Declared outside the branch because argv points into it until app.parse has returned.
    std::vector<char*> helpArgs;
    if (words.command == "help") {
        // "zorv help get" has commandIndex 1, so argv[2] is added and the parser sees zorv, get,
        // --help. Without a topic it sees zorv, --help and prints the general help.
        helpArgs = {argv[0]};
        if (words.helpTopic) helpArgs.push_back(argv[words.commandIndex + 1]);
        // The cast only fits the literal into a vector of argv's element type; writing to it would
        // be undefined.
        helpArgs.push_back(const_cast<char*>("--help"));
        argc = static_cast<int>(helpArgs.size());
        argv = helpArgs.data();
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers stand before the general one. Behind it they would be told as a wrong command
        // line. app.exit prints the text asked for and returns the status.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Without a command the sentence names zorv itself.
        return usage(console, parserSentence(e, words.command.value_or("zorv")));
    }
    return std::nullopt;
}

// Runs the command chosen; a failure is told in one sentence and ends with its status.
int runChosen(Console& console, CLI::App& app, CommandLine& line) {
    try {
        // Without a filter this returns the commands that were parsed, not all those defined.
        std::vector<CLI::App*> chosen = app.get_subcommands();
        // front() on an empty vector is undefined, so this test must stay ahead of the dispatch.
        if (chosen.empty()) throw usageError(tr("give a command (zorv help tells more)."));
        return dispatch(console, app, *chosen.front(), line);
    } catch (const CommandError& error) {
        // A status line may still be on the terminal when a command fails, so it is cleared before
        // the sentence is printed.
        console.clearStatus();
        console.message(std::string("zorv: ") + error.what());
        // The exception carries its own status, so a refusal thrown by dispatch and a failure of
        // the reader can end differently. Any other standard exception ends as kExitFailure below.
        return error.status();
    } catch (const std::exception& error) {
        console.clearStatus();
        console.message("zorv: " + fill(tr("unexpected failure: {1}."), {error.what()}));
        return kExitFailure;
    }
}

}  // namespace

// The steps build on each other: the commands are set up first, checkWords then asks the app about
// them, parse() fills in the options, and runChosen acts on them. Each step before the last can
// end the run with its own exit status.
int run(int argc, char** argv) {
    Console console(consoleStyle());
    // The note is translated now because looking up a translation is not something a signal
    // handler may do.
    importer::installSignalHandlers(tr(kStopNote));

    CLI::App app{tr("zorv lists, previews and imports the pictures on a Memory Stick in an "
                    "MSAC-SR1 serial reader."),
                 "zorv"};
    // setupCommands binds the app's options to the fields of this object, so it has to live
    // through the parsing and the run.
    CommandLine line;
    setupCommands(app, line);

    Words words;
    try {
        // argv[0] is passed along, so that commandIndex can be used on argv itself in parse(). The
        // result holds copies of the words and does not need the temporary vector afterwards.
        words = checkWords(app, std::vector<std::string>(argv, argv + argc));
    } catch (const CommandError& error) {
        // Whatever checkWords objects to ends as kExitUsage, before the parser has seen a word.
        return usage(console, error.what());
    }
    // A status of 0, as after help, also ends the run here: the test is whether there is a status,
    // not what it is.
    if (const std::optional<int> status = parse(console, app, words, argc, argv)) return *status;
    return runChosen(console, app, line);
}

}  // namespace zorv::cli
