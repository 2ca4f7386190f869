// zorv thumbs: a PNG of each thumbnail and a contact sheet.
#include "folder_import.h"

namespace zorv::cli {

int runThumbs(Console& console, const GlobalOptions& options, const std::string& out,
              const Selection& selection) {
    FolderImport run(console, options, out, selection);
    if (run.numbers.empty()) {
        console.message("The Memory Stick holds no pictures.");
        return kExitOk;
    }
    std::vector<std::string> names(static_cast<size_t>(run.count));
    for (int number : run.numbers)
        names[static_cast<size_t>(number - 1)] = run.session.pictureName(number);
    run.folder.keep();
    int failures = run.session.saveThumbnails(run.folder.path(), run.numbers, names);
    return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
