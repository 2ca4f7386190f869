// What a face asks of a session and its runs: where the session goes, how pictures and
// thumbnails are taken.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "importer/session/settings.h"
#include "record/record_entry.h"

namespace zorv::importer {

// Where a session goes: the saved settings, with port or speed put over them for this run
// only when given.
struct SessionOptions : OneRunChoice {
    std::string pluginPath;  // empty: defaultPluginPath()
    // With no port chosen and none ever saved, look on every port when the plugin's default
    // one has no reader, and use the one that answers for this run. It changes the
    // environment after the plugin's looper runs: only for a face whose other threads do not
    // read it (the command line; a window's toolkit may).
    bool lookOnEveryPortWhenUnsaved = false;
};

// How pictures are taken.
struct ImportOptions {
    bool force = false;        // replace files that are already there
    bool dryRun = false;       // decide and tell, write nothing
    bool again = false;        // fetch pictures imported before whose files were deleted since
    std::string intoTemplate;  // empty: flat, as now; "%Y/%m/%d" style (output_folder/dates.h)
    std::vector<std::string> backupFolders;  // get --backup: a second copy in each
    std::string nameTemplate;  // empty: the reader's names; see output_folder/name_template.h
    // The thumbnail fingerprints a face has from its own listing, by picture number (none:
    // the thumbnail did not decode or is too flat): those pictures' thumbnails are not asked
    // for again.
    std::map<int, std::optional<record::Fingerprint>> thumbnailPrints;
    // One leg of an import that goes on in a new session after the reader was lost
    // (resumed_import.h): the pictures count on after the `before` of `total` that earlier
    // legs had, and importFinished is left to the import, which tells the legs as one.
    struct Leg {
        size_t before = 0;
        size_t total = 0;
    };
    std::optional<Leg> leg;
    // Nothing more is asked of the session afterwards: it is closed once the reader has sent
    // what the run needs of it, while the last pictures are still being put in place.
    bool closeWhenDone = false;
};

// How thumbnails are saved.
struct ThumbnailOptions {
    bool force = false;  // replace files that are already there
    // Nothing more is asked of the session afterwards: it is closed once the last thumbnail
    // has come, while the last files are still being written and synced.
    bool closeWhenDone = false;
};

}  // namespace zorv::importer
