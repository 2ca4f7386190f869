// Pictures the host makes: a PNG file of a thumbnail, and a contact sheet of thumbnails in a
// grid with their numbers and names. Both are written beside the target, synced and renamed
// into place, so a file at the final name is always complete.
#pragma once

#include <string>
#include <vector>

#include "interface/BBitmap.h"
#include "record/record_entry.h"

namespace zorv::importer {

// Writes a B_RGB32 bitmap (bytes B, G, R, unused) as an 8-bit RGB PNG. False and a reason in
// `error` when it cannot.
bool writeBitmapPng(const BBitmap& bitmap, const std::string& path, std::string* error);

// The fingerprint of a B_RGB32 or B_RGBA32 thumbnail (record/fingerprint.h); none for an
// invalid bitmap, another colour space or a picture too flat to tell.
std::optional<record::Fingerprint> thumbnailFingerprint(const BBitmap& bitmap);

struct SheetItem {
    int number = 0;                   // counted from 1
    std::string name;                 // as the reader gave it
    const BBitmap* bitmap = nullptr;  // null: the thumbnail did not decode
};

// One picture of all items in a grid, each thumbnail with its number and name under it.
bool writeContactSheet(const std::vector<SheetItem>& items, const std::string& path,
                       std::string* error);

// The text as valid UTF-8 without control characters (each bad byte becomes "?"), fit for
// drawing.
std::string displayText(const std::string& text);

}  // namespace zorv::importer
