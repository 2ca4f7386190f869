// zorv get: imports the pictures.
#include "dates.h"
#include "folder_import.h"

namespace zorv::cli {

int runGet(Console& console, const GlobalOptions& options, const std::string& out,
           const Selection& selection, const importer::ImportOptions& importOptions) {
    importer::checkIntoTemplate(importOptions.intoTemplate);  // before the reader is asked
    FolderImport run(console, options, out, selection);
    if (run.count == 0) console.message("The Memory Stick holds no pictures.");
    // Names come from the whole listing, so a picture maps to the same file every time.
    std::vector<std::string> names = run.session.pictureNames(run.count);
    if (!importOptions.dryRun) run.folder.keep();  // a folder made for a dry run goes again
    run.events.setDryRun(importOptions.dryRun);
    importer::ImportSummary summary =
        run.session.importPictures(run.folder.path(), run.numbers, names, importOptions);
    return summary.complete() ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
