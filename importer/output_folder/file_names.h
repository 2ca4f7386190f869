// Names for the files the user keeps. The reader names each picture itself, and that name
// is not to be trusted: it becomes a plain file name of its own inside the chosen folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorv::importer {

constexpr size_t kMaxFileNameBytes = 255;

// The reader's name made safe: separators and the "." and ".." parts around them go (parts
// are joined with "_"), control characters go, leading dots and blanks go (never a hidden
// file), at most 255 bytes (cut on a character boundary, the extension kept). "Image N" when
// nothing usable remains; `number` counts from 1.
std::string safeFileName(const std::string& readerName, int number);

// Safe names for a whole listing, in listing order. A name already taken by an earlier
// picture gets "-2", "-3", ... before its extension, as a name taken in the folder does, so
// the same listing always maps to the same names.
std::vector<std::string> assignFileNames(const std::vector<std::string>& readerNames);

// The thumbnail file of each picture of a listing, after its file name (assignFileNames):
// "DSC00001.JPG" gives "DSC00001-thumb.png", so a thumbnail still matches its picture after the
// stick changes. Two pictures whose names differ only in the extension get "-thumb-2.png", ...
std::vector<std::string> thumbnailFileNames(const std::vector<std::string>& readerNames);

// The contact sheet of `numbers` (ascending) out of a listing of `count`: "contact-sheet.png"
// for all of them, else named after the numbers ("contact-sheet-2-4_7.png"), so a sheet of
// some never replaces the sheet of all.
std::string contactSheetFileName(const std::vector<int>& numbers, int count);

}  // namespace zorv::importer
