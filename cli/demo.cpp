// zorv demo: the whole import from a virtual reader.
#include <cstdlib>

#include "commands.h"
#include "console_events.h"
#include "importer/translation.h"
#include "sim/virtual_reader.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

int runDemo(Console& console, const GlobalOptions& options, const std::string& out) {
    importer::OutputFolder folder(out.empty() ? "zorv-demo" : out);
    sim::VirtualReader reader{sim::Options{}};
    std::string error;
    if (!reader.start(&error))
        throw failure(fill(tr("Cannot start the virtual reader: {1}"), {error}));
    // A copy, so the caller's other session options still apply while port and speed are replaced:
    // the session then goes to the virtual reader whatever port the user has set.
    GlobalOptions demo = options;
    demo.session.port = reader.devicePath();
    demo.session.speedIndex = importer::kDefaultSpeedIndex;
    // Needed only to turn the speed index into the bps figure of the message; the session gets the
    // index itself.
    importer::PortSettings speed;
    speed.speedIndex = *demo.session.speedIndex;
    console.message(
        fill(tr("A virtual reader with sample pictures is on {1}; zorv talks to it at {2} "
                "bps."),
             {reader.devicePath(), std::to_string(speed.bps())}));
    importer::ImportSummary summary;
    int thumbFailures = 0;
    {
        // Declared before the session, which reports to it, so it is destroyed after it. The block
        // ends both before reader.stop(), so the session never outlives the reader it talks to.
        ConsoleEvents events(console, demo.verbose);
        importer::ImportSession session(demo.session, events);
        int count = session.countPictures();
        std::vector<std::string> names = session.pictureNames(count);
        console.message(
            countText(count, "The reader holds {1} picture:", "The reader holds {1} pictures:"));
        printListing(console, names);
        std::vector<int> all = importer::resolveSelection(Selection{}, count);
        // Comes after the listing and the selection, so an error in either leaves the folder not
        // yet marked to stay.
        folder.keep();
        console.message(tr("Thumbnails and the contact sheet:"));
        thumbFailures = session.saveThumbnails(folder.path(), all, names);
        console.message(tr("The pictures:"));
        summary = session.importPictures(folder.path(), all, names, importer::ImportOptions{});
        events.printSummary(false);
    }
    reader.stop();
    std::string where = folder.path();
    // With a null buffer realpath allocates the result, hence the free. When it fails, the path is
    // shown as it was given.
    if (char* real = realpath(folder.path().c_str(), nullptr)) {
        where = real;
        std::free(real);
    }
    console.result("");
    console.result(fill(tr("Look at the contact sheet {1}/contact-sheet.png"), {where}));
    console.result(fill(tr("and the pictures in {1}/."), {where}));
    // A failed thumbnail does not stop the import, but it counts here: one failure makes the
    // status kExitFailure even when the import is complete.
    return thumbFailures == 0 && summary.complete() ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
