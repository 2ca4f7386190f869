// zorv get: imports the pictures.
#include "importer/output_folder/backup.h"
#include "importer/translation.h"
#include "importer/output_folder/dates.h"
#include "importer/output_folder/name_template.h"
#include "importer/resumed_import.h"
#include "folder_import.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

// Some pictures are in the folder now and some are not.
bool partial(const importer::ImportSummary& summary) {
    return summary.saved + summary.renamed + summary.skipped > 0 &&
           summary.failed + summary.notTried > 0;
}

}  // namespace

int runGet(Console& console, const GlobalOptions& options, const ImportArgs& args) {
    importer::checkIntoTemplate(args.intoTemplate);  // before the reader is asked
    importer::checkNameTemplate(args.nameTemplate);
    importer::checkBackupFolders(args.out, args.backups, !args.dryRun);
    FolderImport run(console, options, args.out, args.selection);
    if (run.count == 0 && !options.quiet)
        console.message(tr("The Memory Stick holds no pictures."));
    // Names come from the whole listing, so a picture maps to the same file every time.
    std::vector<std::string> names = run.session->pictureNames(run.count);
    if (!args.dryRun) run.folder.keep();  // a folder made for a dry run goes again
    importer::ImportOptions importOptions;
    importOptions.force = args.force;
    importOptions.again = args.again;
    importOptions.dryRun = args.dryRun;
    importOptions.intoTemplate = args.intoTemplate;
    importOptions.nameTemplate = args.nameTemplate;
    importOptions.backupFolders = args.backups;
    // With --wait the import may go on in sessions of its own: closed after it, as before.
    importOptions.closeWhenDone = !args.wait;
    try {
        importer::ImportSummary summary;
        if (args.wait) {
            importer::ResumeOptions resume;
            resume.session = options.session;
            // The new session goes to the port this one found, however it was found.
            if (!resume.session.port) resume.session.port = run.session->settings().port;
            resume.session.lookOnEveryPortWhenUnsaved = false;
            resume.wait.limit = args.waitLimit;
            summary = importer::importWithWaits(run.session, run.events, run.folder.path(),
                                                run.numbers, names, importOptions, resume);
        } else {
            summary =
                run.session->importPictures(run.folder.path(), run.numbers, names, importOptions);
        }
        // What the close says (a slow reader) comes before the summary, not after it.
        run.session->close();
        run.events.printSummary(args.dryRun);
        if (!summary.complete()) return partial(summary) ? kExitPartial : kExitFailure;
        // Every picture is in the folder, but a backup folder does not hold them all.
        return summary.backupsHold() ? kExitOk : kExitPartial;
    } catch (const CommandError& error) {
        // The error first, then what became of the pictures. A stop says that itself in its
        // one line, and keeps its own status.
        console.clearStatus();
        console.message(std::string("zorv: ") + error.what());
        const bool stopped = dynamic_cast<const importer::StopRequested*>(&error) != nullptr;
        if (!stopped) {
            if (run.session) run.session->close();
            run.events.printSummary(args.dryRun);
        }
        const importer::ImportSummary* summary = run.events.summary();
        return !stopped && summary != nullptr && partial(*summary) ? kExitPartial : error.status();
    }
}

}  // namespace zorv::cli
