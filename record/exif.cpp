/*
 * Takes a thumbnail fingerprint and the time of capture out of a JPEG's EXIF data. The overloads
 * for a path read the start of the file and pass it to those for bytes, where loadExif parses it
 * afresh on each call. A thumbnail goes through a header check, the decoder and fingerprintOf in
 * turn, and a failure at any stage gives an empty result. Dates are accepted only in the exact
 * EXIF form and only if the calendar has them.
 */
#include "record/exif.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include "record/bounded_read.h"
#include "record/fingerprint.h"
#include "translation/JpegPixels.h"

namespace zorv::record {
namespace {

// Drops the one reference that exif_data_new gave, which frees the data and every pointer into it.
struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifPointer = std::unique_ptr<ExifData, ExifDataDeleter>;

ExifPointer loadExif(const uint8_t* data, size_t size) {
    // An empty file arrives here as size 0. The upper limit protects the cast to unsigned int
    // below, which would otherwise cut the size short.
    if (data == nullptr || size == 0 || size > UINT32_MAX) return nullptr;
    ExifPointer exif(exif_data_new());
    if (!exif) return nullptr;
    // libexif's option to complete the data would fill missing tags in, a date among them:
    // we want only what the camera wrote.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), data, static_cast<unsigned int>(size));
    return exif;
}

// The first kExifReadBytes of a file, as bytes (empty when it cannot be read).
std::vector<uint8_t> fileStart(const std::string& path) {
    // The status can be ignored, since `bytes` stays empty unless the read was Ok.
    const BoundedRead read = readStart(path, kExifReadBytes);
    return std::vector<uint8_t>(read.bytes.begin(), read.bytes.end());
}

// `base` has to stay the first member: libjpeg hands back a pointer to it, and onHeaderError casts
// that to the whole struct.
struct HeaderErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// goes back to the setjmp in smallJpeg.
void onHeaderError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<HeaderErrors*>(info->err)->jump, 1);
}

// Drops the warnings and traces that libjpeg would otherwise print to stderr.
void quiet(j_common_ptr, int) {}

// Lives in the caller's frame, because locals of smallJpeg changed after setjmp would be
// indeterminate after the jump.
struct HeaderReading {
    jpeg_decompress_struct info;
    HeaderErrors errors;
};

// Whether libjpeg reads a header of at most kMaxExifThumbnailSide a side; the decoder would
// otherwise allocate for whatever a header claims.
bool smallJpeg(HeaderReading* reading, const uint8_t* data, size_t size) {
    jpeg_decompress_struct* info = &reading->info;
    info->err = jpeg_std_error(&reading->errors.base);
    reading->errors.base.error_exit = onHeaderError;
    reading->errors.base.emit_message = quiet;
    // Set before the first libjpeg call that can fail. After an error, control comes back here
    // with 1, and the decompressor is released on this path too.
    if (setjmp(reading->errors.jump) != 0) {
        jpeg_destroy_decompress(info);
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    const bool small = jpeg_read_header(info, TRUE) == JPEG_HEADER_OK &&
                       info->image_width <= kMaxExifThumbnailSide &&
                       info->image_height <= kMaxExifThumbnailSide;
    jpeg_destroy_decompress(info);
    return small;
}

// Stricter than strtol or sscanf, which would let blanks and signs through. `value` is complete
// only when this returns true.
bool digits(const char* text, int count, int* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::vector<uint8_t> exifThumbnail(const uint8_t* data, size_t size) {
    const ExifPointer exif = loadExif(data, size);
    if (!exif || exif->data == nullptr || exif->size == 0) return {};
    // A copy, since the thumbnail's memory goes with `exif` on return.
    return std::vector<uint8_t>(exif->data, exif->data + exif->size);
}

std::optional<Fingerprint> exifThumbnailFingerprint(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> thumbnail = exifThumbnail(data, size);
    if (thumbnail.empty()) return std::nullopt;
    HeaderReading reading;
    if (!smallJpeg(&reading, thumbnail.data(), thumbnail.size())) return std::nullopt;
    const std::optional<jpeg_pixels::Pixels> pixels =
        jpeg_pixels::DecodeToPixels(thumbnail.data(), thumbnail.size());
    if (!pixels) return std::nullopt;
    // Four bytes a pixel without padding: a thumbnail 160 wide has rows of 640 bytes.
    return fingerprintOf(static_cast<int>(pixels->width), static_cast<int>(pixels->height),
                         static_cast<int>(pixels->width * 4), pixels->bgra.data());
}

std::optional<Fingerprint> exifThumbnailFingerprint(const std::string& path) {
    const std::vector<uint8_t> start = fileStart(path);
    return exifThumbnailFingerprint(start.data(), start.size());
}

std::optional<std::tm> exifDateTimeOriginal(const uint8_t* data, size_t size) {
    const ExifPointer exif = loadExif(data, size);
    if (!exif) return std::nullopt;
    ExifEntry* entry =
        exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
    if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->data == nullptr ||
        entry->size < 19)
        return std::nullopt;
    const char* text = reinterpret_cast<const char*>(entry->data);
    // "2024:05:06 07:08:09" is 19 characters. An entry of exactly 19 bytes is taken without its
    // terminator; a longer one must end there.
    if (entry->size > 19 && text[19] != '\0') return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 4, &year) || text[4] != ':' || !digits(text + 5, 2, &month) ||
        text[7] != ':' || !digits(text + 8, 2, &day) || text[10] != ' ' ||
        !digits(text + 11, 2, &hour) || text[13] != ':' || !digits(text + 14, 2, &minute) ||
        text[16] != ':' || !digits(text + 17, 2, &second))
        return std::nullopt;
    std::tm when{};
    // struct tm counts years from 1900 and months from 0, so 2024:05 becomes 124 and 4.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // timegm() normalises: a field out of range (month 13, 31 April, blanks) comes back changed.
    std::tm normal = when;
    // 31 April would come back as 1 May, and the changed fields give it away. timegm works in UTC,
    // so no local clock change can shift a valid time.
    if (year < 1 || timegm(&normal) == static_cast<time_t>(-1) || normal.tm_year != when.tm_year ||
        normal.tm_mon != when.tm_mon || normal.tm_mday != when.tm_mday ||
        normal.tm_hour != when.tm_hour || normal.tm_min != when.tm_min ||
        normal.tm_sec != when.tm_sec)
        return std::nullopt;
    // timegm leaves 0 here, which would claim that summer time is off; -1 says it is unknown.
    normal.tm_isdst = -1;
    return normal;
}

std::optional<std::tm> exifDateTimeOriginal(const std::string& path) {
    const std::vector<uint8_t> start = fileStart(path);
    return exifDateTimeOriginal(start.data(), start.size());
}

}  // namespace zorv::record
