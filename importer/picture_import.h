// One import run into an output folder: for each picture, what the folder and its import
// record know decides whether it is new, already there, or another picture under a name that
// is taken (record/decision.h); then it is downloaded, dated, put in place durably and
// recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "importer/events.h"
#include "importer/import.h"

namespace zorv::importer {

PictureStep stepOf(int number, size_t position, size_t total,
                   const std::vector<std::string>& names);

// What the run needs of the session: the thumbnail of a picture, and its download into a
// folder (as "Image N"), throwing as PluginHost does.
struct PictureSource {
    std::function<Thumbnail(int number)> thumbnail;
    std::function<void(const PictureStep& step, const std::string& folder)> download;
};

// See ImportSession::importPictures. When the run ends early (it throws), `soFar`, if given,
// holds what became of each picture up to then.
ImportSummary importInto(const std::string& folder, const std::vector<int>& numbers,
                         const std::vector<std::string>& names, const ImportOptions& options,
                         const PictureSource& source, ImportEvents& events,
                         ImportSummary* soFar = nullptr);

}  // namespace zorv::importer
