// The command line of zorv.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <set>

#include "cleanup.h"
#include "commands.h"
#include "settings.h"

namespace zorv::cli {

namespace {

const std::set<std::string> kCommands = {"info", "ports",  "config", "check", "sim",
                                         "list", "thumbs", "get",    "demo"};
const char* const kCommandList = "info, ports, config, check, sim, list, thumbs, get or demo";

// The first word that is not a global option or its value: the command, as the user typed it.
std::optional<std::string> commandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--")
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        if (arg == "--port" || arg == "--speed" || arg == "--plugin") {
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') continue;
        return arg;
    }
    return std::nullopt;
}

// Written by the signal handler when a first Ctrl-C asks for a stop.
const char kStopNote[] =
    "\nzorv: stopping when the step on the way is done, so the session closes properly; "
    "Ctrl-C again stops at once.\n";

int usage(Console& console, const std::string& sentence) {
    console.message("zorv: " + sentence);
    return kExitUsage;
}

}  // namespace

int run(int argc, char** argv) {
    Console console(isatty(STDERR_FILENO) == 1);
    importer::RemoveOnSignal::installHandlers(kStopNote);

    CLI::App app{
        "zorv lists, previews and imports the pictures on a Memory Stick in an MSAC-SR1 serial "
        "reader.",
        "zorv"};
    app.footer(
        "Examples:\n"
        "  zorv ports                       the serial ports there are\n"
        "  zorv config --port serial1 --speed 115200\n"
        "  zorv check                       is the reader there?\n"
        "  zorv list                        number and name of each picture\n"
        "  zorv get --out ~/Pictures/stick  import what is not there yet\n"
        "  zorv demo                        try it all on a virtual reader\n"
        "Exit status: 0 done, 1 the reader, the port or the disk failed, 2 wrong command line.");
    app.set_version_flag("--version", std::string("zorv ") + ZORV_VERSION);
    app.require_subcommand(1);
    app.fallthrough();

    GlobalOptions options;
    std::string portText, speedText;
    app.add_option("--port", portText,
                   "serial port for this run only (a name from zorv ports, or a device path)")
        ->type_name("NAME");
    app.add_option("--speed", speedText, "speed for this run only: " + importer::speedChoices())
        ->type_name("BPS");
    app.add_flag("-v,--verbose", options.verbose,
                 "print every diagnostic of the plugin on stderr, in order");
    app.add_option("--plugin", options.session.pluginPath,
                   "the plugin library to load (default: the one installed beside zorv)")
        ->type_name("PATH");

    app.add_subcommand("info", "the plugin's revision, version, notices and cameras");
    app.add_subcommand("ports", "the serial ports of this machine");

    CLI::App* config = app.add_subcommand("config", "show or save the serial port and speed");
    std::string configPort, configSpeed;
    bool window = false;
    config->add_option("--port", configPort, "the port to save (a name or a device path)")
        ->type_name("NAME");
    config->add_option("--speed", configSpeed, "the speed to save, in bits per second")
        ->type_name("BPS");
    config->add_flag("--window", window, "choose them in the plugin's window");

    app.add_subcommand("check", "see whether the reader answers");

    CLI::App* sim = app.add_subcommand("sim", "run a virtual reader on a pseudo-terminal");
    SimCommandOptions simOptions;
    double randomRate = 0;
    unsigned long long seed = 0;
    sim->add_option("--folder", simOptions.folder, "serve the JPEG files of this folder")
        ->type_name("DIR");
    sim->add_option("--block-size", simOptions.blockSize, "picture bytes per reply block")
        ->type_name("N");
    sim->add_flag("--pace", simOptions.pace, "take line time for every byte, both ways");
    sim->add_option("--adapter", simOptions.adapter,
                    "put a USB serial adapter with this latency timer between (usb:16ms)")
        ->type_name("usb:Nms");
    sim->add_option("--fault", simOptions.faults,
                    "give reply N (from 1) this fault: " + simFaultChoices() + " (repeatable)")
        ->type_name("KIND@N");
    CLI::Option* rateOption =
        sim->add_option("--random-faults", randomRate, "the chance of a fault on each reply")
            ->type_name("RATE");
    CLI::Option* seedOption =
        sim->add_option("--seed", seed, "seed of the random faults")->type_name("N");
    sim->add_option("--kinds", simOptions.kinds, "kinds of the random faults")->type_name("a,b,c");
    sim->add_option("--log", simOptions.logPath, "log every frame to this file")->type_name("FILE");
    sim->add_option("--link", simOptions.linkPath,
                    "make a symbolic link with this name to the pseudo-terminal")
        ->type_name("PATH");

    app.add_subcommand("list", "the number and name of each picture");

    CLI::App* thumbs = app.add_subcommand(
        "thumbs", "save thumbnails as thumb-N.png and a contact sheet, contact-sheet.png");
    std::string thumbsOut;
    Selection thumbsSelection;
    thumbs->add_option("--out", thumbsOut, "the folder to write to (default: here)")
        ->type_name("DIR");
    thumbs->add_flag("--all", thumbsSelection.all, "every picture (the default)");
    thumbs->add_option("N", thumbsSelection.numbers, "picture numbers, as zorv list shows them");

    CLI::App* get = app.add_subcommand("get", "import pictures under the names the reader gives");
    std::string getOut;
    Selection getSelection;
    bool force = false;
    get->add_option("--out", getOut, "the folder to import into (default: here)")->type_name("DIR");
    get->add_flag("--all", getSelection.all, "every picture (the default)");
    get->add_flag("--force", force, "replace files that are already there");
    get->add_option("N", getSelection.numbers, "picture numbers, as zorv list shows them");

    CLI::App* demo = app.add_subcommand(
        "demo", "list, preview and import the sample pictures of a virtual reader");
    std::string demoOut;
    demo->add_option("--out", demoOut, "the folder to import into (default: ./zorv-demo)")
        ->type_name("DIR");

    std::optional<std::string> command = commandWord(argc, argv);
    if (command && kCommands.count(*command) == 0)
        return usage(console, "'" + printable(*command) +
                                  "' is not a command of zorv; the "
                                  "commands are " +
                                  kCommandList + " (zorv --help tells more).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (!command)
            return usage(console, std::string("give a command: ") + kCommandList +
                                      " (zorv --help tells more).");
        std::string what = e.what();
        if (!what.empty()) what[0] = static_cast<char>(std::tolower(what[0]));
        while (!what.empty() && (what.back() == '.' || what.back() == '\n')) what.pop_back();
        return usage(console,
                     *command + ": " + what + " (zorv " + *command + " --help tells more).");
    }

    try {
        if (app.count("--port") > 0) {
            if (auto problem = importer::portNameProblem(portText)) throw UsageError(*problem);
            options.session.port = portText;
        }
        if (app.count("--speed") > 0)
            options.session.speedIndex = importer::parseSpeedArgument(speedText);

        if (app.got_subcommand("info")) return runInfo(console, options);
        if (app.got_subcommand("ports")) return runPorts(console);
        if (app.got_subcommand(config)) {
            std::optional<std::string> port;
            std::optional<int> speedIndex;
            if (config->count("--port") > 0) port = configPort;
            if (config->count("--speed") > 0)
                speedIndex = importer::parseSpeedArgument(configSpeed);
            return runConfig(console, options, port, speedIndex, window);
        }
        if (app.got_subcommand("check")) return runCheck(console, options);
        if (app.got_subcommand(sim)) {
            if (rateOption->count() > 0) simOptions.randomRate = randomRate;
            if (seedOption->count() > 0) simOptions.seed = seed;
            return runSim(console, simOptions);
        }
        if (app.got_subcommand("list")) return runList(console, options);
        if (app.got_subcommand(thumbs))
            return runThumbs(console, options, thumbsOut, thumbsSelection);
        if (app.got_subcommand(get)) return runGet(console, options, getOut, getSelection, force);
        if (app.got_subcommand(demo)) return runDemo(console, options, demoOut);
        return usage(console, std::string("give a command: ") + kCommandList + ".");
    } catch (const CommandError& error) {
        console.clearStatus();
        console.message(std::string("zorv: ") + error.what());
        return error.status();
    } catch (const std::exception& error) {
        console.clearStatus();
        console.message(std::string("zorv: unexpected failure: ") + error.what() + ".");
        return kExitFailure;
    }
}

}  // namespace zorv::cli
