// An import that outlasts a lost reader: when the reader is lost in the middle (a cable pulled,
// an adapter knocked out, a reader switched off), what was saved is kept, the session is ended,
// and the import waits for the reader to be back (session/reader_wait.h). Then it opens a new
// session with the same options, checks that the stick in the reader is the one being imported
// (the count and the names, and the thumbnail of the last picture settled against the record's),
// and goes on with the pictures not yet in; a picture cut in the
// middle starts again from its beginning, as the reader cannot go on within one. Each loss is
// waited out again. The pictures are told as one import: one summary, positions counted on.
//
// It runs on the calling thread (a window's worker thread); Stop::request() ends it, in a wait
// too, with the stop's sentence.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "importer/errors.h"
#include "importer/events.h"
#include "importer/import.h"
#include "importer/options.h"
#include "importer/session/reader_wait.h"

namespace zorv::importer {

// The reader came back with another stick in it: nothing more is saved. `names`: its listing,
// as the check read it.
class StickChanged : public CommandError {
public:
    StickChanged(const std::string& sentence, std::vector<std::string> names)
        : CommandError(kExitFailure, sentence), fNames(std::move(names)) {}
    const std::vector<std::string>& names() const { return fNames; }

private:
    std::vector<std::string> fNames;
};

// What became of an import over several sessions: the pictures settled in the earlier legs,
// and the numbers the next leg goes on with.
class ImportLegs {
public:
    ImportSummary settled;  // saved, skipped, failed for good, in the order asked
    std::vector<int> left;  // the picture cut in the middle, then those not tried

    // Takes in a leg that ended when the reader was lost: what it settled stays, the picture on
    // its way and the rest are left for the next leg.
    void lost(const ImportSummary& leg);
    // The whole import with `last` as its last leg.
    ImportSummary with(const ImportSummary& last) const;
    // The whole import when it ends with the last loss: the picture cut counted failed as
    // the lost leg had it, or not tried when a stop ended it.
    ImportSummary endedLost(bool stopped) const;

private:
    std::vector<PictureOutcome> fLostTail;  // the lost leg's outcomes of `left`
};

struct ResumeOptions {
    // Where a new session goes: as the first session's.
    SessionOptions session;
    // How long each wait may take (none: until the reader is back or a stop).
    ReaderWaitOptions wait;
};

// Imports `numbers` of the stick that `session` has open (its whole listing `names`) into
// `folder`, as ImportSession::importPictures does, going on in a new session (put in `session`)
// after each loss of the reader. importFinished comes once, with the summary of the whole
// import, also when it ends early. Ends as importPictures does: with the loss's ReaderLost when
// the wait was over without a reader (or a new session could not be opened: its CommandError),
// StickChanged for another stick (`session` is then open on it), StopRequested on a stop.
// After a wait that ended without a reader, or a stop in it, `session` is empty: the lost one
// was closed before the wait.
ImportSummary importWithWaits(std::unique_ptr<ImportSession>& session, ImportEvents& events,
                              const std::string& folder, const std::vector<int>& numbers,
                              const std::vector<std::string>& names, const ImportOptions& options,
                              const ResumeOptions& resume);

}  // namespace zorv::importer
