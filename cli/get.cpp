// zorv get: imports the pictures.
#include "commands.h"
#include "console_events.h"

namespace zorv::cli {

int runGet(Console& console, const GlobalOptions& options, const std::string& out,
           const Selection& selection, bool force) {
    importer::checkSelection(selection);
    importer::OutputFolder folder(out);
    ConsoleEvents events(console, options.verbose);
    importer::ImportSession session(options.session, events);
    int count = session.countPictures();
    std::vector<int> numbers = importer::resolveSelection(selection, count);
    if (count == 0) console.message("The Memory Stick holds no pictures.");
    // Names come from the whole listing, so a picture maps to the same file every time.
    std::vector<std::string> names = session.pictureNames(count);
    folder.keep();
    importer::ImportOptions importOptions;
    importOptions.force = force;
    importer::ImportSummary summary =
        session.importPictures(folder.path(), numbers, names, importOptions);
    return summary.complete() ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
