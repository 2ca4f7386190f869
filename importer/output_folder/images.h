// Pictures the host makes: a PNG file of a thumbnail, and a contact sheet of thumbnails in a
// grid with their numbers and names. Both are written beside the target, synced and renamed
// into place, so a file at the final name is always complete.
#pragma once

#include <memory>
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

// The same sheet drawn a cell at a time, as the thumbnails come: the fonts are set up and each
// cell drawn while the line is busy with the next thumbnail, so that only the file's writing is
// left once the last has come. Cells are drawn in the order added.
class ContactSheet {
public:
    // The grid of `count` cells, with its title, to be written at `path` (its rows go to a
    // temporary file beside it as each band of cells is done).
    ContactSheet(int count, const std::string& path);
    // Hands cairo's and fontconfig's caches back: the text leaves fonts in them, and nothing
    // else of ours draws with cairo meanwhile (a leak checker sees no leak then).
    ~ContactSheet();
    ContactSheet(const ContactSheet&) = delete;
    ContactSheet& operator=(const ContactSheet&) = delete;

    // Draws the next cell; `item.bitmap` is not kept.
    void add(const SheetItem& item);
    // The sheet put in place at its path, whole; false and the reason in `error` when it
    // cannot be (the temporary file goes then).
    bool write(std::string* error);

private:
    struct Drawing;
    std::unique_ptr<Drawing> fDrawing;
};

// The text as valid UTF-8 without control characters (each bad byte becomes "?"), fit for
// drawing.
std::string displayText(const std::string& text);

}  // namespace zorv::importer
