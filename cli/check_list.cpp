// zorv check and zorv list: a session that only asks.
#include "commands.h"
#include "console_events.h"

namespace zorv::cli {

int runCheck(Console& console, const GlobalOptions& options) {
    ConsoleEvents events(console, options.verbose, true);
    importer::ImportSession session(options.session, events);
    const importer::PortSettings& settings = session.settings();
    console.result("The reader answered on " + importer::describePort(settings.port) +
                   " and now talks at " + std::to_string(settings.bps()) + " bps.");
    return kExitOk;
}

int runList(Console& console, const GlobalOptions& options) {
    ConsoleEvents events(console, options.verbose);
    importer::ImportSession session(options.session, events);
    int count = session.countPictures();
    if (count == 0) console.message("The Memory Stick holds no pictures.");
    printListing(console, session.pictureNames(count));
    return kExitOk;
}

}  // namespace zorv::cli
