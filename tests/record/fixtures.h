// Test pictures, JPEG files with and without EXIF data, and scratch folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record_entry.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "sim/jpeg_codec.h"

namespace zorv::test::fixtures {

using record::Fingerprint;

using Bytes = std::vector<uint8_t>;
using sim::jpeg::Image;

// A photo-like scene: a gradient, a few discs and some noise, all chosen by `seed`.
Image scene(int width, int height, uint64_t seed);
// The same scene with `shift` more pixels of margin (a slightly other crop of it).
Image shifted(const Image& image, int shift);

// A fingerprint of cells start, start + step, ... (mod 256), for tables of cases.
Fingerprint print(int start, int step = 1);
// `print` with `total` levels added, one a cell from the first.
Fingerprint nudged(Fingerprint print, int total);

// The picture as B, G, R, 255 pixels, rows of width * 4 bytes.
Bytes bgra(const Image& image);
std::optional<Fingerprint> fingerprintOfImage(const Image& image);
// The picture encoded as a JPEG and decoded again, as a reader's thumbnail arrives.
Image throughJpeg(const Image& image, int quality);

// EXIF data ("Exif\0\0" first) holding `thumbnail` (none when empty) and DateTimeOriginal
// (none when null; written as given, 19 characters and a NUL).
Bytes exifBlock(const Bytes& thumbnail, const char* dateTimeOriginal);
// A JPEG of `picture` with `exif` as an APP1 segment right after SOI (none when empty).
Bytes jpegWithExif(const Image& picture, const Bytes& exif);

// Scratch folders and whole files: the host tests' helpers.
using test::Entries;
using test::exists;
using test::readText;
using test::ScratchDir;
using test::writeText;

}  // namespace zorv::test::fixtures
