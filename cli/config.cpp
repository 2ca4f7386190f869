// zorv config: shows or saves the port and speed, on the command line or in the plugin's
// window.
#include <sys/stat.h>

#include <cstdlib>

#include "importer/translation.h"
#include "commands.h"
#include "console_events.h"
#include "importer/session/plugin_calls.h"
#include "importer/session/serial_ports.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

// Loads the settings afresh instead of taking them from the caller, so after a change the user
// sees what was really stored.
void printSettings(Console& console) {
    std::string path = importer::settingsFilePath();
    importer::PortSettings settings = importer::loadSavedSettings();
    console.result("port: " + importer::describePort(settings.port));
    console.result("speed: " + std::to_string(settings.bps()) + " bps");
    struct stat info {};
    // A failing stat for whatever reason counts as no file yet.
    if (stat(path.c_str(), &info) == 0)
        console.result("file: " + path);
    else
        console.result("file: " + path + " (not written yet: these are the defaults)");
}

// For a link too long for the settings file (a /dev/serial/by-id path): the device it leads
// to now, as a name that fits.
std::string shorterName(const std::string& port) {
    // Advice is worked out for absolute paths alone. An empty return adds nothing to the sentence
    // it is appended to.
    if (port.empty() || port[0] != '/') return "";
    // With a null buffer realpath allocates the result itself, so it is copied into a string and
    // freed at once.
    char* real = realpath(port.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string target = real;
    std::free(real);
    // A target that portNameProblem also refuses is not offered, as the suggested command would
    // fail in the same way. A link leading to /dev/ttyUSB0 ends in "zorv config --port
    // /dev/ttyUSB0".
    if (target == port || importer::portNameProblem(target)) return "";
    return fill(tr(" It leads to {1} now; save that instead (zorv config --port {1})."), {target});
}

int runWindow(Console& console, const GlobalOptions& options) {
    ConsoleEvents events(console, options.verbose);
    importer::runSettingsWindow(options.session, events);
    printSettings(console);
    return kExitOk;
}

}  // namespace

int runConfig(Console& console, const GlobalOptions& options,
              const std::optional<std::string>& port, const std::optional<int>& speedIndex,
              bool window) {
    // Refused before anything is loaded or saved, so a misplaced option leaves the settings as
    // they were.
    if (options.session.port || options.session.speedIndex)
        throw usageError(
            tr("--port and --speed before the command choose a port for one run only; to save "
               "them, use zorv config --port NAME --speed BPS."));
    if (window) {
        if (port || speedIndex)
            throw usageError(tr("Use either --window or --port/--speed, not both."));
        return runWindow(console, options);
    }
    if (port || speedIndex) {
        // Starting from the saved settings lets one option change alone: --speed without --port
        // keeps the port.
        importer::PortSettings settings = importer::loadSavedSettings();
        if (port) {
            if (auto problem = importer::portNameProblem(*port))
                throw usageError(*problem + shorterName(*port));
            settings.port = *port;
            struct stat info {};
            // A missing device earns a note, not an error. A bare name is looked up through
            // devicePathFor, a path directly with stat.
            if ((*port)[0] != '/' && importer::devicePathFor(*port).empty())
                console.message(fill(tr("Note: there is no serial port named {1} on this machine "
                                        "now (zorv ports lists them); saved anyway."),
                                     {*port}));
            else if ((*port)[0] == '/' && stat(port->c_str(), &info) != 0)
                console.message(fill(tr("Note: there is no device {1} on this machine now (zorv "
                                        "ports lists the ports); saved anyway."),
                                     {*port}));
        }
        if (speedIndex) settings.speedIndex = *speedIndex;
        importer::saveSettings(settings);
    }
    printSettings(console);
    return kExitOk;
}

}  // namespace zorv::cli
