// zorv thumbs: a PNG of each thumbnail and a contact sheet, by get's rules: nothing is replaced
// without --force.
#include "importer/translation.h"
#include "folder_import.h"
#include "json_lines.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

// What a dry run shows: the files that would be written, and those in the way.
void printPlan(Console& console, ConsoleEvents& events, const std::vector<int>& numbers,
               const std::vector<std::string>& names, const importer::ThumbnailPlan& plan,
               bool force, bool json) {
    for (size_t i = 0; i < numbers.size(); ++i) {
        importer::PictureStep step;
        step.number = numbers[i];
        step.position = i + 1;
        step.total = numbers.size();
        step.name = names[static_cast<size_t>(numbers[i] - 1)];
        if (!force && importer::pathTaken(plan.thumbnails[i]))
            events.thumbnailSkipped(step, plan.thumbnails[i]);
        else
            events.pictureResult(step, plan.thumbnails[i], "would be saved", true);
    }
    if (!force && importer::pathTaken(plan.sheet)) return events.contactSheetSkipped(plan.sheet);
    if (!json) return console.result(plan.sheet);
    Json object;
    setText(object, "contact_sheet", plan.sheet);
    object["outcome"] = "would be saved";
    printJson(console, object);
}

}  // namespace

int runThumbs(Console& console, const GlobalOptions& options, const ImportArgs& args) {
    FolderImport run(console, options, args.out, args.selection);
    if (run.numbers.empty()) {
        if (!options.quiet) console.message(tr("The Memory Stick holds no pictures."));
        return kExitOk;
    }
    // File names come from the whole listing, as get's do.
    std::vector<std::string> names = run.session->pictureNames(run.count);
    if (args.dryRun) {
        printPlan(console, run.events, run.numbers, names,
                  importer::planThumbnails(run.folder.path(), run.numbers, names), args.force,
                  options.json);
        if (!options.quiet) console.message(tr("Dry run: nothing was written."));
        return kExitOk;
    }
    run.folder.keep();
    importer::ThumbnailOptions thumbnailOptions;
    thumbnailOptions.force = args.force;
    thumbnailOptions.closeWhenDone = true;
    int failures =
        run.session->saveThumbnails(run.folder.path(), run.numbers, names, thumbnailOptions);
    return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
