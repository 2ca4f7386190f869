// The start that zorv thumbs and zorv get share: the selection checked before anything is
// made, the output folder ready, the session open and the selection resolved.
#pragma once

#include <memory>

#include "commands.h"
#include "console_events.h"

namespace zorv::cli {

struct FolderImport {
    FolderImport(Console& console, const GlobalOptions& options, const std::string& out,
                 const Selection& asked)
        : selection(checked(asked)),
          folder(out),
          events(console, options),
          session(std::make_unique<importer::ImportSession>(options.session, events)),
          count(session->countPictures()),
          numbers(importer::resolveSelection(selection, count)) {
        if (options.verbose) tellAdapter(console, *session);
    }

    Selection selection;
    importer::OutputFolder folder;
    ConsoleEvents events;
    // Replaced by a new one when an import goes on after the reader was lost.
    std::unique_ptr<importer::ImportSession> session;
    int count;
    std::vector<int> numbers;

private:
    static const Selection& checked(const Selection& selection) {
        importer::checkSelection(selection);
        return selection;
    }
};

}  // namespace zorv::cli
