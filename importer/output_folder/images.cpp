#include "importer/output_folder/images.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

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
        const unsigned char* row = source + static_cast<ptrdiff_t>(y) * bitmap.BytesPerRow();
        unsigned char* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            out[3 * x + 0] = row[4 * x + 2];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x + 0];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // Into memory first (its size, then its bytes): a thumbnail is small.
    png_alloc_size_t size = 0;
    std::vector<unsigned char> png;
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
    durable::NewFile file(path);
    file.write(png.data(), size);
    return placeFile(file, error);
}

namespace {

// The contact sheet's grid: cells of a thumbnail with its number and name under it.
constexpr int kThumbWidth = 160, kThumbHeight = 120;
constexpr int kGap = 16, kTextHeight = 40, kHeader = 44;
constexpr int kCellWidth = kThumbWidth + kGap, kCellHeight = kThumbHeight + kTextHeight;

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
        const double scale = std::min(kThumbWidth / w, kThumbHeight / h);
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
    std::string name = elide(cr, displayText(item.name), kThumbWidth);
    cairo_move_to(cr, x, y + kThumbHeight + 32);
    cairo_show_text(cr, name.c_str());
}

// The drawn sheet as a PNG file at `path`, put in place whole or not at all.
bool writeSheetPng(cairo_surface_t* sheet, cairo_t* cr, const std::string& path,
                   std::string* error) {
    cairo_surface_flush(sheet);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(cairo_status(cr));
        return false;
    }
    durable::NewFile file(path);
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        sheet,
        [](void* closure, const unsigned char* bytes, unsigned int size) {
            return static_cast<durable::NewFile*>(closure)->write(bytes, size)
                       ? CAIRO_STATUS_SUCCESS
                       : CAIRO_STATUS_WRITE_ERROR;
        },
        &file);
    // A failed write is told by its errno, what cairo says of it is less.
    if (status != CAIRO_STATUS_SUCCESS && file.error() == 0) {
        *error = cairo_status_to_string(status);
        return false;
    }
    return placeFile(file, error);
}

bool drawContactSheet(const std::vector<SheetItem>& items, const std::string& path,
                      std::string* error) {
    const int count = static_cast<int>(items.size());
    const int columns = std::max(1, std::min(count, 5));
    const int rows = std::max(1, (count + columns - 1) / columns);
    const int width = kGap + columns * kCellWidth;
    const int height = kHeader + rows * kCellHeight + kGap;

    SurfacePtr sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    CairoPtr cr(cairo_create(sheet.get()));
    cairo_set_source_rgb(cr.get(), 0.96, 0.96, 0.95);
    cairo_paint(cr.get());
    drawSheetTitle(cr.get(), count);
    for (int i = 0; i < count; ++i) {
        const SheetItem& item = items[static_cast<size_t>(i)];
        const double x = kGap + (i % columns) * kCellWidth;
        const double y = kHeader + (i / columns) * kCellHeight;
        drawCellThumbnail(cr.get(), item, x, y);
        drawCellCaption(cr.get(), item, x, y);
    }
    return writeSheetPng(sheet.get(), cr.get(), path, error);
}

}  // namespace

bool writeContactSheet(const std::vector<SheetItem>& items, const std::string& path,
                       std::string* error) {
    bool written = drawContactSheet(items, path, error);
    // The text drawing leaves fonts in cairo's caches; nothing else of ours draws with cairo
    // on this thread's watch, so hand them back (a leak checker sees no leak then).
    cairo_debug_reset_static_data();
    FcFini();
    return written;
}

std::optional<record::Fingerprint> thumbnailFingerprint(const BBitmap& bitmap) {
    if (!bitmap.IsValid() || (bitmap.ColorSpace() != B_RGB32 && bitmap.ColorSpace() != B_RGBA32))
        return std::nullopt;
    const BRect bounds = bitmap.Bounds();
    return record::fingerprintOf(bounds.IntegerWidth() + 1, bounds.IntegerHeight() + 1,
                                 bitmap.BytesPerRow(), static_cast<const uint8_t*>(bitmap.Bits()));
}

}  // namespace zorv::importer
