#include "translation/BTranslationUtils.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>

#include <jpeglib.h>

namespace {

// Larger images are refused: a thumbnail is small, and a corrupt header must not make us
// allocate gigabytes.
constexpr JDIMENSION kMaxSide = 16384;
constexpr unsigned long long kMaxPixels = 64ull * 1024 * 1024;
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
inline uint8 FromInk(uint8 ink, uint8 black) {
    return static_cast<uint8>((ink * black + 127) / 255);
}

// Everything the decoder touches between setjmp and a longjmp lives here, not in locals of
// the function that calls setjmp, so nothing needs to be volatile.
struct Decoding {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    BBitmap* bitmap = nullptr;
    JSAMPLE* cmykRow = nullptr;
};

// Returns false when libjpeg gave up; `decoding->bitmap` may then hold a half-made bitmap
// for the caller to release.
bool Decode(Decoding* decoding, const unsigned char* data, size_t size, JDIMENSION maxSide) {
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
    decoding->bitmap =
        new (std::nothrow) BBitmap(BRect(0, 0, float(width - 1), float(height - 1)), B_RGB32);
    if (decoding->bitmap == nullptr || !decoding->bitmap->IsValid()) return false;
    if (cmyk) {
        decoding->cmykRow = static_cast<JSAMPLE*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, size_t(width) * 4));
    }

    uint8* bits = static_cast<uint8*>(decoding->bitmap->Bits());
    const size_t bytesPerRow = static_cast<size_t>(decoding->bitmap->BytesPerRow());
    while (cinfo->output_scanline < height) {
        uint8* row = bits + size_t(cinfo->output_scanline) * bytesPerRow;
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

BBitmap* BTranslationUtils::GetBitmap(BMallocIO* stream, BTranslatorRoster* roster) {
    return GetBitmap(stream, roster, kMaxSide);
}

BBitmap* BTranslationUtils::GetBitmap(const void* data, size_t size) {
    return GetBitmap(data, size, kMaxSide);
}

BBitmap* BTranslationUtils::GetBitmap(BMallocIO* stream, BTranslatorRoster*, uint32 maxSide) {
    if (stream == nullptr) return nullptr;
    return GetBitmap(stream->Buffer(), stream->BufferLength(), maxSide);
}

BBitmap* BTranslationUtils::GetBitmap(const void* data, size_t size, uint32 maxSide) {
    maxSide = std::min<uint32>(maxSide, kMaxSide);
    if (data == nullptr || size == 0 || size > 0xffffffffUL) return nullptr;
    // Allocated, not on the stack: the decompress struct and jmp_buf are large-ish, and a
    // heap object keeps their addresses stable across the longjmp.
    Decoding* decoding = new (std::nothrow) Decoding;
    if (decoding == nullptr) return nullptr;
    memset(&decoding->cinfo, 0, sizeof(decoding->cinfo));
    const bool decoded = Decode(decoding, static_cast<const unsigned char*>(data), size, maxSide);
    jpeg_destroy_decompress(&decoding->cinfo);
    BBitmap* bitmap = decoding->bitmap;
    delete decoding;
    if (!decoded) {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}
