// One import run into an output folder, the line's side: for each picture, what the folder
// and its import record know decides whether it is new, already there, or another picture
// under a name that is taken; then it is downloaded, and put in place, dated and recorded
// beside the line (picture_placing.h) while the next picture comes.
//
// A picture's thumbnail is asked of the reader only where something needs it: before the
// download where the name is taken or the record knows the reader's name, to tell the
// pictures apart; after it where the file carries no EXIF thumbnail of its own, for the
// record's fingerprint (between two later pictures: the file is read beside the line, and
// the line goes on meanwhile); never where the face has it already
// (ImportOptions::thumbnailPrints).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "importer/events.h"
#include "record/record_entry.h"

namespace zorv::importer {

struct ImportOptions;

PictureStep stepOf(int number, size_t position, size_t total,
                   const std::vector<std::string>& names);

// What the run needs of the session, throwing as PluginHost does.
struct PictureSource {
    // The fingerprint of the reader's thumbnail of a picture, asked of the reader (none when
    // it did not decode or cannot tell pictures apart).
    std::function<std::optional<record::Fingerprint>(int number)> thumbnail;
    // The download of a picture into a folder (as "Image N").
    std::function<void(const PictureStep& step, const std::string& folder)> download;
    // Returns, beside the line, once the end of the picture's transfer has been told (may be
    // empty).
    std::function<void(const PictureStep& step)> transferTold;
    // Called once nothing more will be asked of the reader, before the last pictures are in
    // place (may be empty).
    std::function<void()> readerDone;
};

// See ImportSession::importPictures. When the run ends early (it throws), `soFar`, if given,
// holds what became of each picture up to then.
ImportSummary importInto(const std::string& folder, const std::vector<int>& numbers,
                         const std::vector<std::string>& names, const ImportOptions& options,
                         const PictureSource& source, ImportEvents& events,
                         ImportSummary* soFar = nullptr);

}  // namespace zorv::importer
