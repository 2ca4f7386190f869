// zorv get: imports the pictures.
#include "folder_import.h"

namespace zorv::cli {

int runGet(Console& console, const GlobalOptions& options, const std::string& out,
           const Selection& selection, bool force) {
    FolderImport run(console, options, out, selection);
    if (run.count == 0) console.message("The Memory Stick holds no pictures.");
    // Names come from the whole listing, so a picture maps to the same file every time.
    std::vector<std::string> names = run.session.pictureNames(run.count);
    run.folder.keep();
    importer::ImportOptions importOptions;
    importOptions.force = force;
    importer::ImportSummary summary =
        run.session.importPictures(run.folder.path(), run.numbers, names, importOptions);
    return summary.complete() ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
