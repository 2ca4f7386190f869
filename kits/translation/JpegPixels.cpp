#include "translation/JpegPixels.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace {

using jpeg_pixels::kMaxPixels;

// What libjpeg may allocate for its own work (progressive images keep every coefficient).
constexpr long kMaxDecoderMemory = 256L * 1024 * 1024;
// Real progressive images have about ten scans; thousands are only there to waste time.
constexpr int kMaxScans = 256;

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg's own handler prints and exits; ours goes back to the caller.
void OnError(j_common_ptr cinfo) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    longjmp(errors->jump, 1);
}

void Silent(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
    j_decompress_ptr dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) OnError(cinfo);
}

// Adobe's CMYK JPEGs store the inks inverted, so the component is already "how much light".
inline uint8_t FromInk(uint8_t ink, uint8_t black) {
    return static_cast<uint8_t>((ink * black + 127) / 255);
}

// Everything the decoder touches between setjmp and a longjmp lives here, not in locals of
// the function that calls setjmp, so nothing needs to be volatile.
struct Decoding {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    JSAMPLE* cmykRow = nullptr;
};

// Returns false when libjpeg or the target gave up.
bool Run(Decoding* decoding, const unsigned char* data, size_t size, JDIMENSION maxSide,
         const jpeg_pixels::Target& target) {
    jpeg_decompress_struct* cinfo = &decoding->cinfo;
    cinfo->err = jpeg_std_error(&decoding->errors.base);
    decoding->errors.base.error_exit = OnError;
    decoding->errors.base.output_message = Silent;
    if (setjmp(decoding->errors.jump) != 0) return false;

    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
    decoding->progress.progress_monitor = OnProgress;
    cinfo->progress = &decoding->progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);

    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    // The header alone decides: nothing is allocated for a picture this kind of stream
    // cannot hold.
    if (cinfo->image_width == 0 || cinfo->image_height == 0 || cinfo->image_width > maxSide ||
        cinfo->image_height > maxSide ||
        static_cast<unsigned long long>(cinfo->image_width) * cinfo->image_height > kMaxPixels)
        return false;

    jpeg_start_decompress(cinfo);
    const JDIMENSION width = cinfo->output_width;
    const JDIMENSION height = cinfo->output_height;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) return false;
    size_t bytesPerRow = 0;
    uint8_t* bits = target(width, height, &bytesPerRow);
    if (bits == nullptr || bytesPerRow < size_t(width) * 4) return false;
    if (cmyk) {
        decoding->cmykRow = static_cast<JSAMPLE*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, size_t(width) * 4));
    }

    while (cinfo->output_scanline < height) {
        uint8_t* row = bits + size_t(cinfo->output_scanline) * bytesPerRow;
        JSAMPROW target = cmyk ? decoding->cmykRow : row;
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) return false;
        if (cmyk) {
            const JSAMPLE* ink = decoding->cmykRow;
            for (JDIMENSION x = 0; x < width; x++, ink += 4, row += 4) {
                row[0] = FromInk(ink[2], ink[3]);
                row[1] = FromInk(ink[1], ink[3]);
                row[2] = FromInk(ink[0], ink[3]);
                row[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

namespace jpeg_pixels {

bool Decode(const void* data, size_t size, uint32_t maxSide, const Target& target) {
    maxSide = std::min(maxSide, kMaxSide);
    if (data == nullptr || size == 0 || size > 0xffffffffUL) return false;
    // Allocated, not on the stack: the decompress struct and jmp_buf are large-ish, and a
    // heap object keeps their addresses stable across the longjmp.
    Decoding* decoding = new (std::nothrow) Decoding;
    if (decoding == nullptr) return false;
    memset(&decoding->cinfo, 0, sizeof(decoding->cinfo));
    const bool decoded =
        Run(decoding, static_cast<const unsigned char*>(data), size, maxSide, target);
    jpeg_destroy_decompress(&decoding->cinfo);
    delete decoding;
    return decoded;
}

std::optional<Pixels> DecodeToPixels(const void* data, size_t size, uint32_t maxSide) {
    Pixels pixels;
    const bool decoded = Decode(data, size, maxSide,
                                [&pixels](uint32_t width, uint32_t height, size_t* bytesPerRow) {
                                    *bytesPerRow = size_t(width) * 4;
                                    try {
                                        pixels.bgra.resize(*bytesPerRow * height);
                                    } catch (const std::bad_alloc&) {
                                        return static_cast<uint8_t*>(nullptr);
                                    }
                                    pixels.width = width;
                                    pixels.height = height;
                                    return pixels.bgra.data();
                                });
    if (!decoded) return std::nullopt;
    return pixels;
}

}  // namespace jpeg_pixels
