// zorv demo: the whole import from a virtual reader.
#include <cstdlib>

#include "commands.h"
#include "console_events.h"
#include "sim/virtual_reader.h"

namespace zorv::cli {

int runDemo(Console& console, const GlobalOptions& options, const std::string& out) {
    importer::OutputFolder folder(out.empty() ? "zorv-demo" : out);
    sim::VirtualReader reader{sim::Options{}};
    std::string error;
    if (!reader.start(&error)) throw failure("Cannot start the virtual reader: " + error);
    GlobalOptions demo = options;
    demo.session.port = reader.devicePath();
    demo.session.speedIndex = importer::kDefaultSpeedIndex;
    importer::PortSettings speed;
    speed.speedIndex = *demo.session.speedIndex;
    console.message("A virtual reader with sample pictures is on " + reader.devicePath() +
                    "; zorv talks to it at " + std::to_string(speed.bps()) + " bps.");
    importer::ImportSummary summary;
    int thumbFailures = 0;
    {
        ConsoleEvents events(console, demo.verbose);
        importer::ImportSession session(demo.session, events);
        int count = session.countPictures();
        std::vector<std::string> names = session.pictureNames(count);
        console.message("The reader holds " + countText(count, "picture:", "pictures:"));
        printListing(console, names);
        std::vector<int> all = importer::resolveSelection(Selection{}, count);
        folder.keep();
        console.message("Thumbnails and the contact sheet:");
        thumbFailures = session.saveThumbnails(folder.path(), all, names);
        console.message("The pictures:");
        summary = session.importPictures(folder.path(), all, names, importer::ImportOptions{});
        events.printSummary(false);
    }
    reader.stop();
    std::string where = folder.path();
    if (char* real = realpath(folder.path().c_str(), nullptr)) {
        where = real;
        std::free(real);
    }
    console.result("");
    console.result("Look at the contact sheet " + where + "/contact-sheet.png");
    console.result("and the pictures in " + where + "/.");
    return thumbFailures == 0 && summary.complete() ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
