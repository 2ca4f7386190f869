/*
 * Encodes and decodes JPEGs through libjpeg, shrinks RGB images and builds an EXIF segment around
 * a thumbnail. The two functions that drive libjpeg each set a jump point first; a fatal library
 * error comes back there, destroys the libjpeg object and turns into false, which the public
 * functions report as an empty result or nullopt. Pixels are passed around as tightly packed rows
 * of three bytes per pixel, without padding. A thumbnail is made by fitting the image into its
 * bounds and encoding the outcome.
 */
#include "sim/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace zorv::sim::jpeg {
namespace {

// libjpeg's default error handler ends the process; this one jumps back instead.
struct ErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to it, which onError casts to the
    // whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this leaves by jumping to the setjmp of the
// running encode or decode.
void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

// Drops warnings and trace messages, so damage that libjpeg can work around neither prints
// anything nor stops the decoding.
void quiet(j_common_ptr, int) {}

// The libjpeg work of encode(); kept free of C++ objects with destructors because a libjpeg
// error leaves it by longjmp.
bool encodeInto(const Image& image, int quality, const std::vector<Marker>& markers,
                unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null buffer and size 0, libjpeg allocates the output itself with malloc and the
    // caller has to free it.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Extra markers have to go between jpeg_start_compress and the first scanline; libjpeg holds
    // back the frame header until then.
    for (const Marker& marker : markers) {
        jpeg_write_marker(&info, marker.code, marker.bytes.data(),
                          static_cast<unsigned>(marker.bytes.size()));
    }
    const size_t stride = static_cast<size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but compression only reads the pixels. next_scanline
        // moves on with each row written, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool decodeInto(const std::vector<uint8_t>& bytes, int minWidth, int minHeight, Image* out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // libjpeg reads straight from `bytes` without copying, so they must outlive the decoding.
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Let libjpeg do most of the shrinking: the largest 1/n that stays above the target.
    unsigned denom = 8;
    // For 1000x750 and a target of 160x120, 1/8 gives 125x93, too small, so 1/4 is taken with
    // 250x187. A picture already below the target ends at 1/1 and is not enlarged.
    while (denom > 1 && (info.image_width / denom < static_cast<unsigned>(minWidth) ||
                         info.image_height / denom < static_cast<unsigned>(minHeight))) {
        denom /= 2;
    }
    info.scale_num = 1;
    info.scale_denom = denom;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The row size and the buffer below rely on three bytes per pixel. The output size is known
    // only once decompression has started.
    if (info.output_components != 3 || info.output_width == 0 || info.output_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out->width = static_cast<int>(info.output_width);
    out->height = static_cast<int>(info.output_height);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    const size_t stride = static_cast<size_t>(out->width) * 3;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->rgb.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::vector<uint8_t> encode(const Image& image, int quality, const std::vector<Marker>& markers) {
    // The rows are read by offset without further checks, so the pixel buffer must match the
    // dimensions exactly.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        return {};
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encodeInto(image, quality, markers, &buffer, &size);
    std::vector<uint8_t> result;
    if (ok && buffer) result.assign(buffer, buffer + size);
    std::free(buffer);
    return result;
}

std::optional<Image> decodeScaled(const std::vector<uint8_t>& bytes, int minWidth, int minHeight) {
    if (bytes.empty()) return std::nullopt;
    Image image;
    if (!decodeInto(bytes, minWidth, minHeight, &image)) return std::nullopt;
    return image;
}

// `rgb` must hold width * height * 3 bytes, which is not checked here. An image without area gives
// an empty one, which encode() then turns into an empty result.
Image fit(const Image& image, int width, int height) {
    Image out;
    if (image.width <= 0 || image.height <= 0) return out;
    // Scale by the tighter of the two bounds; never enlarge.
    double scale = std::min(static_cast<double>(width) / image.width,
                            static_cast<double>(height) / image.height);
    if (scale > 1.0) scale = 1.0;
    // Rounded to nearest, but at least 1, so a very long, thin picture keeps some area. 1000x500
    // into 160x120 scales by 0.16 to 160x80.
    out.width = std::max(1, static_cast<int>(image.width * scale + 0.5));
    out.height = std::max(1, static_cast<int>(image.height * scale + 0.5));
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        // Each output row averages source rows y0 up to but not including y1. With 500 rows shrunk
        // to 80, row 0 takes 0 to 5 and row 1 takes 6 to 11; one box ends where the next begins,
        // so no row is skipped or used twice. The 64-bit product avoids overflow.
        const int y0 = static_cast<int>(static_cast<int64_t>(y) * image.height / out.height);
        int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * image.height / out.height);
        if (y1 <= y0) y1 = y0 + 1;
        for (int x = 0; x < out.width; ++x) {
            const int x0 = static_cast<int>(static_cast<int64_t>(x) * image.width / out.width);
            int x1 = static_cast<int>(static_cast<int64_t>(x + 1) * image.width / out.width);
            if (x1 <= x0) x1 = x0 + 1;
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* p =
                    image.rgb.data() + (static_cast<size_t>(sy) * image.width + x0) * 3;
                for (int sx = x0; sx < x1; ++sx, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // At least 1, since both ranges hold at least one pixel. The division rounds the
            // average down.
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            uint8_t* q = out.rgb.data() + (static_cast<size_t>(y) * out.width + x) * 3;
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sum[c] / count);
        }
    }
    return out;
}

std::vector<uint8_t> thumbnail(const Image& image) {
    return encode(fit(image, 160, 120), 85);
}

std::vector<uint8_t> greyThumbnail() {
    Image grey;
    grey.width = 160;
    grey.height = 120;
    grey.rgb.assign(160 * 120 * 3, 0x80);
    return encode(grey, 85);
}

// Takes the first two bytes of `jpeg` as its SOI marker without checking them. If there are fewer,
// or the segment would be too long, `jpeg` comes back unchanged.
std::vector<uint8_t> withExifThumbnail(const std::vector<uint8_t>& jpeg,
                                       const std::vector<uint8_t>& thumbnail) {
    // Little-endian TIFF: IFD0 with the orientation, IFD1 pointing at the thumbnail after it.
    std::vector<uint8_t> tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        tiff.push_back(static_cast<uint8_t>(v));
        tiff.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // One 12-byte directory entry with a count of 1. A short value may be written as 32 bits,
    // because in little-endian order its two bytes come first, where TIFF expects them.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        put16(tag);
        put16(type);
        put32(1);
        put32(value);
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    put16(1);
    entry(0x0112, kShort, 1);  // Orientation: as stored
    // Offsets count from the start of the TIFF header: 8 bytes of header, then 2 + 12 + 4 for
    // IFD0, make 26.
    put32(26);                 // IFD1 follows
    put16(3);
    entry(0x0103, kShort, 6);  // Compression: JPEG
    // The thumbnail starts right after IFD1: 26 + 2 + 36 + 4 = 68. Adding an entry to either
    // directory shifts these offsets.
    entry(0x0201, kLong, 26 + 2 + 3 * 12 + 4);
    entry(0x0202, kLong, static_cast<uint32_t>(thumbnail.size()));
    // No further directory follows.
    put32(0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());

    // The segment length counts its own two bytes and the six of the Exif header, but not the
    // marker. It must fit 16 bits, which leaves 65535 - 8 - 68 = 65459 bytes for the thumbnail.
    const size_t length = 2 + 6 + tiff.size();
    if (jpeg.size() < 2 || length > 0xFFFF) return jpeg;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    // JPEG lengths are big-endian, unlike the TIFF data inside.
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace zorv::sim::jpeg
