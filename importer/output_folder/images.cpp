/*
 * Writes thumbnails as PNG files, one by one or together on a contact sheet, and takes their
 * fingerprints. A single bitmap is checked, turned into packed RGB, encoded in memory and then
 * written. A ContactSheet draws on one cairo surface that lives as long as it does: the
 * constructor draws the title, add() fills the cells in order, and rows go to libpng as soon as
 * nothing more will be drawn on them. write() sends the remaining rows and ends the PNG. Both ways
 * write through a durable::NewFile, which is placed at its name as the last step.
 */
#include "importer/output_folder/images.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "durable/errno_text.h"
#include "durable/new_file.h"
#include "record/fingerprint.h"

namespace zorv::importer {

namespace {

// Puts a finished picture at its name, over an older one of that name, or tells why not.
bool placeFile(durable::NewFile& file, std::string* error) {
    if (file.place(durable::Existing::Replace) == 0) return true;
    *error = durable::errnoText(file.error());
    return false;
}

struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// Bounds are inclusive: a bitmap from 0 to 159 is 160 pixels wide.
int bitmapWidth(const BBitmap& bitmap) {
    return bitmap.Bounds().IntegerWidth() + 1;
}
int bitmapHeight(const BBitmap& bitmap) {
    return bitmap.Bounds().IntegerHeight() + 1;
}

// The bitmap's pixels as a cairo RGB24 surface (same byte order, rows copied to cairo's
// stride).
SurfacePtr surfaceFor(const BBitmap& bitmap) {
    int width = bitmapWidth(bitmap), height = bitmapHeight(bitmap);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Cairo wants a flush before its pixels are touched directly, and to be told with mark_dirty
    // afterwards, or it may go on using what it had cached.
    cairo_surface_flush(surface.get());
    unsigned char* target = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    const auto* source = static_cast<const unsigned char*>(bitmap.Bits());
    size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(target + static_cast<ptrdiff_t>(y) * stride,
                    source + static_cast<ptrdiff_t>(y) * bitmap.BytesPerRow(), rowBytes);
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Checked before any code here walks the pixels: the rows must hold 4 bytes per pixel and all of
// them must lie within the bitmap's bits. The product is taken in 64 bits so that it cannot
// overflow an int.
bool bitmapUsable(const BBitmap& bitmap) {
    if (!bitmap.IsValid() || bitmap.Bits() == nullptr) return false;
    int width = bitmapWidth(bitmap), height = bitmapHeight(bitmap);
    return width > 0 && height > 0 && bitmap.BytesPerRow() >= width * 4 &&
           static_cast<int64_t>(bitmap.BytesPerRow()) * height <= bitmap.BitsLength();
}

// `text` cut at code points, with an ellipsis, so it fits `width`.
std::string elide(cairo_t* cr, const std::string& text, double width) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    if (extents.x_advance <= width) return text;
    std::string cut = text;
    // Measured again with the ellipsis after each cut, since that takes room too. If not even the
    // ellipsis fits, it is returned all the same, so the result is never empty.
    while (!cut.empty()) {
        size_t end = cut.size() - 1;  // drop one whole code point
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
        cut.erase(end);
        std::string candidate = cut + "\u2026";
        cairo_text_extents(cr, candidate.c_str(), &extents);
        if (extents.x_advance <= width) return candidate;
    }
    return "\u2026";
}

}  // namespace

// Makes a name fit for cairo, which goes into a lasting error state on text that is not UTF-8; one
// bad name would then fail the whole sheet. Control characters become "?" as well.
std::string displayText(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        // A length of 0 marks a byte that cannot start a character. The check against the end
        // comes before the following bytes are read.
        bool ok = length != 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && length == 2 && c < 0xC2) ok = false;  // overlong
        if (ok && length == 1 && (c < 0x20 || c == 0x7f)) ok = false;
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            out += '?';
            // One byte is skipped, not the length the first byte promised, so a good character
            // after a broken one survives: C3 41 gives "?A".
            ++i;
        }
    }
    return out;
}

bool writeBitmapPng(const BBitmap& bitmap, const std::string& path, std::string* error) {
    if (!bitmapUsable(bitmap)) {
        *error = "the bitmap holds no picture";
        return false;
    }
    const int width = bitmapWidth(bitmap), height = bitmapHeight(bitmap);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    const auto* source = static_cast<const unsigned char*>(bitmap.Bits());
    for (int y = 0; y < height; ++y) {
        // The source rows may be padded and are stepped by BytesPerRow; the target rows are
        // packed, 3 bytes per pixel.
        const unsigned char* row = source + static_cast<ptrdiff_t>(y) * bitmap.BytesPerRow();
        unsigned char* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            // The bitmap holds B, G, R and a fourth byte, which is dropped; the PNG takes R, G, B.
            out[3 * x + 0] = row[4 * x + 2];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x + 0];
        }
    }
    png_image image;
    // libpng's simplified interface needs the struct zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // Into memory first (its size, then its bytes): a thumbnail is small.
    png_alloc_size_t size = 0;
    std::vector<unsigned char> png;
    // With no buffer this call just works out the size; the second one, given the same pixels,
    // fills a buffer of that size.
    bool encoded =
        png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), width * 3, nullptr);
    if (encoded) {
        png.resize(size);
        encoded =
            png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), width * 3, nullptr);
    }
    if (!encoded) {
        *error = image.message;
        png_image_free(&image);
        return false;
    }
    // Opened after the encoding has succeeded, so a bitmap that cannot be encoded does not touch
    // the disk.
    durable::NewFile file(path);
    file.write(png.data(), size);
    return placeFile(file, error);
}

namespace {

// The contact sheet's grid: cells of a thumbnail with its number and name under it.
constexpr int kThumbWidth = 160, kThumbHeight = 120;
// A cell is 176 by 160 pixels: the gap is part of its width, the caption part of its height. Bands
// of rows are counted in this cell height, so nothing drawn for a cell may reach below it.
constexpr int kGap = 16, kTextHeight = 40, kHeader = 44;
constexpr int kCellWidth = kThumbWidth + kGap, kCellHeight = kThumbHeight + kTextHeight;

// Has to stay within the kHeader rows at the top, which are handed to libpng right after it is
// drawn.
void drawSheetTitle(cairo_t* cr, int count) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    cairo_move_to(cr, kGap, 28);
    std::string title = std::to_string(count) + (count == 1 ? " picture" : " pictures");
    cairo_show_text(cr, title.c_str());
}

// The frame at (x, y), then the thumbnail scaled to fit it, centred, or a note that there is
// none.
void drawCellThumbnail(cairo_t* cr, const SheetItem& item, double x, double y) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.84);
    cairo_rectangle(cr, x, y, kThumbWidth, kThumbHeight);
    cairo_fill(cr);
    SurfacePtr thumb;
    if (item.bitmap != nullptr && bitmapUsable(*item.bitmap)) thumb = surfaceFor(*item.bitmap);
    if (thumb) {
        const double w = bitmapWidth(*item.bitmap), h = bitmapHeight(*item.bitmap);
        // The smaller ratio wins, so the whole picture shows: 100 by 200 gives min(1.6, 0.6) =
        // 0.6, drawn as 60 by 120 with 50 pixels free on either side. Small thumbnails are
        // enlarged by the same rule.
        const double scale = std::min(kThumbWidth / w, kThumbHeight / h);
        // The shift and the scale apply to this picture alone; restoring them keeps the frame and
        // the caption in sheet pixels.
        cairo_save(cr);
        cairo_translate(cr, x + (kThumbWidth - w * scale) / 2, y + (kThumbHeight - h * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, thumb.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    } else {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        cairo_text_extents_t extents;
        const char* note = "no thumbnail";
        cairo_text_extents(cr, note, &extents);
        cairo_move_to(cr, x + (kThumbWidth - extents.x_advance) / 2, y + kThumbHeight / 2.0 + 4);
        cairo_show_text(cr, note);
    }
    // Drawn last, so that the line lies over the picture's edge. The half pixel puts a line of
    // width 1 on whole pixels; otherwise it would be smeared over two.
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x + 0.5, y + 0.5, kThumbWidth - 1, kThumbHeight - 1);
    cairo_stroke(cr);
}

// Number, then the name, each on its own line under the thumbnail at (x, y).
void drawCellCaption(cairo_t* cr, const SheetItem& item, double x, double y) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, x, y + kThumbHeight + 16);
    cairo_show_text(cr, std::to_string(item.number).c_str());
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    // Cleaned before it is measured and cut, because elide hands the text to cairo and steps back
    // by UTF-8 characters.
    std::string name = elide(cr, displayText(item.name), kThumbWidth);
    cairo_move_to(cr, x, y + kThumbHeight + 32);
    cairo_show_text(cr, name.c_str());
}

// The sheet's PNG, written a band of rows at a time as the cells are drawn, so that the
// compression is done beside the line too. libpng tells its errors by a long jump back to the
// function that called it: each of these keeps no object of ours with a destructor.
struct SheetPng {
    // The two libpng structs are freed by Drawing; `file` is borrowed from it. rowsWritten only
    // grows: a row handed over is already being compressed, and later drawing on it would not show
    // in the file.
    png_structp png = nullptr;
    png_infop info = nullptr;
    durable::NewFile* file = nullptr;
    int rowsWritten = 0;
    bool broken = false;  // libpng gave up; the file's own errors are in file->error()
};

void writeToFile(png_structp png, png_bytep bytes, size_t size) {
    // A failed write is kept in the file's error() and told when it is placed.
    static_cast<durable::NewFile*>(png_get_io_ptr(png))->write(bytes, size);
}
// With a null flush function libpng would use its own, which takes the io pointer for a FILE*.
void flushNothing(png_structp) {}

// Needs both libpng structs to exist. The jump target is set anew in each function that calls
// libpng, since one set in a function that has returned must not be jumped to.
bool startPng(SheetPng& out, int width, int height) {
    if (setjmp(png_jmpbuf(out.png))) return false;
    png_set_write_fn(out.png, out.file, writeToFile, flushNothing);
    png_set_IHDR(out.png, out.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The last band is compressed after the last thumbnail, before the session can close: at
    // zlib's fastest the sheet is about a sixth larger and that band three times quicker.
    png_set_compression_level(out.png, Z_BEST_SPEED);
    png_write_info(out.png, out.info);
    // cairo's RGB24 rows hold B, G, R and an unused byte on this (little-endian) machine.
    png_set_bgr(out.png);
    // The fourth byte of each pixel is dropped on the way out, to match the RGB header written
    // above.
    png_set_filler(out.png, 0, PNG_FILLER_AFTER);
    return true;
}

// Goes on from the last row written, up to but not including `upTo`, so the callers just name
// where the finished part ends. Nothing is written when that is reached already.
bool writePngRows(SheetPng& out, cairo_surface_t* sheet, int upTo) {
    if (setjmp(png_jmpbuf(out.png))) return false;
    // Drawing that cairo still holds back has to be in the pixels before they are read.
    cairo_surface_flush(sheet);
    unsigned char* data = cairo_image_surface_get_data(sheet);
    const int stride = cairo_image_surface_get_stride(sheet);
    for (; out.rowsWritten < upTo; ++out.rowsWritten)
        png_write_row(out.png, data + static_cast<ptrdiff_t>(out.rowsWritten) * stride);
    return true;
}

// Valid once all rows of the height in the header have been written; libpng treats missing rows as
// an error.
bool endPng(SheetPng& out) {
    if (setjmp(png_jmpbuf(out.png))) return false;
    png_write_end(out.png, nullptr);
    return true;
}

}  // namespace

struct ContactSheet::Drawing {
    explicit Drawing(const std::string& path) : file(path) {}
    // Runs before the members go, so the file that libpng writes to still exists here. Null
    // structs, left when the constructor could not make them, are accepted.
    ~Drawing() { png_destroy_write_struct(&out.png, &out.info); }
    int count = 0;
    int columns = 1;
    int height = 0;
    int drawn = 0;
    durable::NewFile file;
    SheetPng out;
    SurfacePtr sheet;
    CairoPtr cr;
};

// Seven pictures give 5 columns and (7 + 4) / 5 = 2 rows, so 16 + 5 * 176 = 896 pixels across and
// 44 + 2 * 160 + 16 = 380 down. Nothing is thrown when the drawing or the PNG cannot be set up;
// that is kept and told by write().
ContactSheet::ContactSheet(int count, const std::string& path)
    : fDrawing(std::make_unique<Drawing>(path)) {
    Drawing& d = *fDrawing;
    d.count = count;
    // At least one column even for no pictures, because the row count and add() divide by it.
    d.columns = std::max(1, std::min(count, 5));
    const int rows = std::max(1, (count + d.columns - 1) / d.columns);
    const int width = kGap + d.columns * kCellWidth;
    d.height = kHeader + rows * kCellHeight + kGap;
    d.sheet.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, d.height));
    d.cr.reset(cairo_create(d.sheet.get()));
    cairo_set_source_rgb(d.cr.get(), 0.96, 0.96, 0.95);
    cairo_paint(d.cr.get());
    drawSheetTitle(d.cr.get(), count);
    d.out.file = &d.file;
    d.out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (d.out.png) d.out.info = png_create_info_struct(d.out.png);
    // The order matters: startPng must not run without the info struct, and the title's rows need
    // the header it writes.
    d.out.broken =
        d.file.error() != 0 || !d.out.info || cairo_status(d.cr.get()) != CAIRO_STATUS_SUCCESS ||
        !startPng(d.out, width, d.height) || !writePngRows(d.out, d.sheet.get(), kHeader);
}

// The drawing goes first, as cairo's static data may be reset only when no cairo object is left,
// and fontconfig is shut down after cairo has let go of its fonts. Both are shared by the whole
// process, so nothing else may be using them when a sheet ends.
ContactSheet::~ContactSheet() {
    fDrawing.reset();
    cairo_debug_reset_static_data();
    FcFini();
}

void ContactSheet::add(const SheetItem& item) {
    Drawing& d = *fDrawing;
    // The grid and the height in the PNG header are fixed by `count`; further items have no cell
    // and are ignored.
    if (d.drawn >= d.count) return;
    // Left to right, then down: the seventh item has `drawn` 6, so column 1 and row 1, at x = 16 +
    // 176 = 192 and y = 44 + 160 = 204.
    const double x = kGap + (d.drawn % d.columns) * kCellWidth;
    const double y = kHeader + (d.drawn / d.columns) * kCellHeight;
    drawCellThumbnail(d.cr.get(), item, x, y);
    drawCellCaption(d.cr.get(), item, x, y);
    // Counted before the band test: after the fifth of five columns the rows up to 44 + 160 = 204
    // can go out. A last band that is not full waits for write().
    ++d.drawn;
    // A band of cells done: its rows are final.
    if (d.drawn % d.columns == 0 && !d.out.broken &&
        cairo_status(d.cr.get()) == CAIRO_STATUS_SUCCESS)
        d.out.broken =
            !writePngRows(d.out, d.sheet.get(), kHeader + d.drawn / d.columns * kCellHeight);
}

// To be called once, after the last add(), because it ends the PNG. The file's and cairo's own
// errors are asked first, as they say more than the general message for libpng.
bool ContactSheet::write(std::string* error) {
    Drawing& d = *fDrawing;
    if (d.file.error() != 0) {
        *error = durable::errnoText(d.file.error());
        return false;
    }
    if (cairo_status(d.cr.get()) != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(cairo_status(d.cr.get()));
        return false;
    }
    // Once broken, libpng is not called again. Otherwise the rows left are those of a part-filled
    // last band and the gap at the bottom.
    if (d.out.broken || !writePngRows(d.out, d.sheet.get(), d.height) || !endPng(d.out)) {
        *error = "the PNG could not be encoded";
        return false;
    }
    return placeFile(d.file, error);
}

bool writeContactSheet(const std::vector<SheetItem>& items, const std::string& path,
                       std::string* error) {
    ContactSheet sheet(static_cast<int>(items.size()), path);
    for (const SheetItem& item : items) sheet.add(item);
    return sheet.write(error);
}

std::optional<record::Fingerprint> thumbnailFingerprint(const BBitmap& bitmap) {
    // The pixels are read as 32-bit ones, so other colour spaces give no fingerprint instead of a
    // wrong one.
    if (!bitmap.IsValid() || (bitmap.ColorSpace() != B_RGB32 && bitmap.ColorSpace() != B_RGBA32))
        return std::nullopt;
    const BRect bounds = bitmap.Bounds();
    return record::fingerprintOf(bounds.IntegerWidth() + 1, bounds.IntegerHeight() + 1,
                                 bitmap.BytesPerRow(), static_cast<const uint8_t*>(bitmap.Bits()));
}

}  // namespace zorv::importer
