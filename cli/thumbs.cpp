// zorv thumbs: a PNG of each thumbnail and a contact sheet.
#include "commands.h"
#include "console_events.h"

namespace zorv::cli {

int runThumbs(Console& console, const GlobalOptions& options, const std::string& out,
              const Selection& selection) {
    importer::checkSelection(selection);
    importer::OutputFolder folder(out);
    ConsoleEvents events(console, options.verbose);
    importer::ImportSession session(options.session, events);
    int count = session.countPictures();
    std::vector<int> numbers = importer::resolveSelection(selection, count);
    if (numbers.empty()) {
        console.message("The Memory Stick holds no pictures.");
        return kExitOk;
    }
    std::vector<std::string> names(static_cast<size_t>(count));
    for (int number : numbers) names[static_cast<size_t>(number - 1)] = session.pictureName(number);
    folder.keep();
    int failures = session.saveThumbnails(folder.path(), numbers, names);
    return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
