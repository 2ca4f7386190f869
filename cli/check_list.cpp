// zorv check and zorv list: a session that only asks.
#include "importer/translation.h"
#include "commands.h"
#include "console_events.h"
#include "json_lines.h"
#include "importer/session/port_claim.h"
#include "importer/session/serial_ports.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

// Returns kExitOk on both endings of the session, since the reader did answer; a failed close
// changes only the sentence. With --json the result is printed and the function returns before
// close() is called here.
int runCheck(Console& console, const GlobalOptions& options) {
    if (!options.quiet)
        for (const std::string& taker : importer::runningPortTakers())
            console.message(importer::portTakerNote(taker));
    ConsoleEvents events(console, options, true);
    importer::ImportSession session(options.session, events);
    const importer::PortSettings& settings = session.settings();
    if (options.json) {
        Json object = {{"answered", true}, {"bps", settings.bps()}};
        setText(object, "port", settings.port);
        // An empty name or an absolute path is given as it is; another name, such as serial1, is
        // turned into a device path.
        const std::string device = settings.port.empty() || settings.port[0] == '/'
                                       ? settings.port
                                       : importer::devicePathFor(settings.port);
        setText(object, "device", device);
        printJson(console, object);
        return kExitOk;
    }
    // Told once the session is closed: the reader takes the speed only within a session.
    const std::string port = importer::describePort(settings.port);
    // settings refers to something the session handed out, so the sentences' parts are made into
    // strings before close().
    const std::string bps = std::to_string(settings.bps());
    const std::string start = std::to_string(importer::startBps());
    if (session.close())
        console.result(fill(tr("The reader answered on {1}; it takes {2} bps in a session and is "
                               "back at {3} bps now."),
                            {port, bps, start}));
    else
        console.result(fill(tr("The reader answered on {1} and took {2} bps in the session, but "
                               "did not answer on the way back, so it may still be at {2} bps "
                               "(the next zorv looks for it there)."),
                            {port, bps}));
    tellAdapter(console, session);
    return kExitOk;
}

int runList(Console& console, const GlobalOptions& options) {
    ConsoleEvents events(console, options);
    importer::ImportSession session(options.session, events);
    if (options.verbose) tellAdapter(console, session);
    // No pictures is not a failure: the note is skipped with -q, printListing still runs with the
    // names for a count of 0, and the status is kExitOk.
    int count = session.countPictures();
    if (count == 0 && !options.quiet) console.message(tr("The Memory Stick holds no pictures."));
    printListing(console, session.pictureNames(count), options.json);
    return kExitOk;
}

}  // namespace zorv::cli
