// The pictures the virtual reader serves: made on the spot, read from a folder, or synthetic.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "sim/jpeg_codec.h"
#include "sim/virtual_reader.h"

namespace zorv::sim {
namespace {

// A counter stepped by a constant and then mixed: the same starting state gives the same sequence,
// so a seed fixes the whole scene at a given size and noise.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A simple scene: a colour gradient, a few discs, and noise of the given amplitude (the noise
// is what makes a JPEG large).
jpeg::Image scene(int width, int height, uint64_t seed, int noise) {
    jpeg::Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    uint64_t state = seed;
    struct Disc {
        int x, y, r;
        uint8_t c[3];
    };
    Disc discs[4];
    for (Disc& d : discs) {
        // One draw places, sizes and colours a disc. The remainders need a width and height above
        // zero; at height 480 the radius is 0 to 160, raised to at least 4.
        const uint64_t v = splitmix(state);
        d.x = static_cast<int>(v % static_cast<uint64_t>(width));
        d.y = static_cast<int>((v >> 16) % static_cast<uint64_t>(height));
        d.r = std::max(4, static_cast<int>((v >> 32) % static_cast<uint64_t>(height / 3 + 1)));
        d.c[0] = static_cast<uint8_t>(v >> 40);
        d.c[1] = static_cast<uint8_t>(v >> 48);
        d.c[2] = static_cast<uint8_t>(v >> 56);
    }
    uint64_t bits = 0;
    int bitsLeft = 0;
    uint8_t* p = image.rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            int c[3] = {x * 255 / width, y * 255 / height, 255 - (x + y) * 255 / (width + height)};
            for (const Disc& d : discs) {
                const int dx = x - d.x, dy = y - d.y;
                if (dx * dx + dy * dy < d.r * d.r) {
                    for (int k = 0; k < 3; ++k) c[k] = d.c[k];
                }
            }
            for (int k = 0; k < 3; ++k) {
                if (noise > 0) {
                    // One 64-bit draw serves eight colour values, a byte each; without noise
                    // nothing is drawn here.
                    if (bitsLeft < 8) {
                        bits = splitmix(state);
                        bitsLeft = 64;
                    }
                    // Scales a byte to the range from -noise to noise: with noise 8, 0 gives -8
                    // and 255 gives 255 * 17 / 256 - 8 = 8.
                    c[k] += static_cast<int>(bits & 0xFF) * (2 * noise + 1) / 256 - noise;
                    bits >>= 8;
                    bitsLeft -= 8;
                }
                // Noise can push a value out of range; without the clamp, 260 would wrap to 4.
                p[k] = static_cast<uint8_t>(std::clamp(c[k], 0, 255));
            }
        }
    }
    return image;
}

Picture makePicture(const std::string& name, const jpeg::Image& image, int quality,
                    const std::vector<jpeg::Marker>& markers = {}) {
    Picture picture;
    picture.name = name;
    picture.data = jpeg::encode(image, quality, markers);
    picture.thumbnail = jpeg::thumbnail(image);
    return picture;
}

// Bytes that the link must stuff, in runs and mixed, so that every escape turns up often.
std::vector<uint8_t> stuffingBytes(size_t size) {
    static const uint8_t pattern[] = {0x7D, 0xC0, 0xC1, 0x7D, 0x7D, 0xC1, 0xC0, 0xC0,
                                      0x7D, 0x5D, 0xC1, 0xE0, 0x7D, 0xE1, 0xC1, 0xC1};
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = pattern[i % sizeof pattern];
    return bytes;
}

PictureStore makeBuiltIn() {
    PictureStore store;
    store.pictures.push_back(makePicture("DSC00001.JPG", scene(640, 480, 1, 8), 80));
    store.pictures.push_back(makePicture("DSC00002.JPG", scene(1024, 768, 2, 14), 88));
    // Both marker payloads stay below the 65,533 bytes that a JPEG segment's 16-bit length leaves
    // for data.
    store.pictures.push_back(
        makePicture("DSC00003.JPG", scene(640, 480, 3, 10), 85,
                    {{0xFE, stuffingBytes(60000)}, {0xE9, stuffingBytes(30000)}}));
    store.pictures.push_back(makePicture("DSC00004.JPG", scene(1280, 960, 4, 30), 92));
    store.pictures.push_back(makePicture("DSC00005.JPG", scene(1800, 1350, 5, 64), 97));
    return store;
}

bool isJpegName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char can hold in a
    // non-ASCII name; hence the cast to unsigned.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg";
}

}  // namespace

PictureStore PictureStore::builtIn() {
    // Made once per process; the large noisy picture takes a moment to encode.
    static const PictureStore store = makeBuiltIn();
    return store;
}

// Collects the JPEG names first, then loads them in name order; one file that cannot be read fails
// the whole store. The error pointer may be null.
std::optional<PictureStore> PictureStore::fromFolder(const std::string& folder,
                                                     std::string* error) {
    namespace fs = std::filesystem;
    auto fail = [error](const std::string& text) -> std::optional<PictureStore> {
        if (error) *error = text;
        return std::nullopt;
    };
    std::error_code ec;
    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail("Cannot read the folder " + folder + ": " + ec.message() + ".");
    for (const fs::directory_entry& entry : it) {
        // An entry whose type cannot be read is skipped rather than failing the folder.
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) continue;
        if (isJpegName(entry.path().filename().string())) files.push_back(entry.path());
    }
    if (files.empty()) return fail("The folder " + folder + " holds no JPEG file.");
    // Directory order is unspecified; sorting makes the order of the pictures repeatable.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

    PictureStore store;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in.is_open()) return fail("Cannot open " + file.string() + ".");
        Picture picture;
        picture.name = file.filename().string();
        picture.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return fail("Cannot read " + file.string() + ".");
        // A file that does not decode stays in the store with its bytes as they are; only its
        // thumbnail falls back to grey.
        const auto image = jpeg::decodeScaled(picture.data, 160, 120);
        picture.thumbnail = image ? jpeg::thumbnail(*image) : jpeg::greyThumbnail();
        store.pictures.push_back(std::move(picture));
    }
    return store;
}

Picture PictureStore::photo(const std::string& name, size_t size, uint32_t seed) {
    // Noise runs from 6 to 45: seed 7 gives 6 + 91 % 40 = 17.
    const int noise = 6 + static_cast<int>(seed * 13 % 40);
    constexpr int kQuality = 90;
    // Bytes per pixel from a small sample of the same scene, then up to two corrections.
    int width = 256;
    jpeg::Image image = scene(width, width * 3 / 4, seed, noise);
    Picture picture;
    picture.name = name;
    picture.data = jpeg::encode(image, kQuality);
    // The first pass always replaces the sample; the later ones run only while the size is outside
    // the bounds below. An empty encoding ends the loop, which also keeps the division away from
    // zero. The size is approached, not guaranteed.
    for (int pass = 0; pass < 3 && !picture.data.empty(); ++pass) {
        const double ratio = static_cast<double>(size) / static_cast<double>(picture.data.size());
        if (pass > 0 && ratio > 0.87 && ratio < 1.15) break;
        // Encoded size grows roughly with area, so the width scales by the square root: a
        // 20,000-byte sample for a 500,000-byte target gives 256 * 5 = 1280. Multiples of 8 make
        // the 4:3 height exact, and 16 is the floor for tiny targets.
        width = std::max(16, static_cast<int>(width * std::sqrt(ratio)) / 8 * 8);
        image = scene(width, width * 3 / 4, seed, noise);
        picture.data = jpeg::encode(image, kQuality);
    }
    picture.thumbnail = jpeg::thumbnail(image);
    return picture;
}

Picture PictureStore::camera(const std::string& name, size_t size, uint32_t seed) {
    Picture picture = photo(name, size, seed);
    // photo() has fitted the size before this step, so the embedded thumbnail is not part of that
    // fit.
    picture.data = jpeg::withExifThumbnail(picture.data, picture.thumbnail);
    return picture;
}

// Unlike photo(), gives exactly the size asked for, in pseudo-random bytes that are no encoded
// image.
Picture PictureStore::synthetic(const std::string& name, size_t size, uint32_t seed) {
    Picture picture;
    picture.name = name;
    picture.data.resize(size);
    uint64_t state = 0x5EED0000ull ^ seed;
    size_t i = 0;
    // Compared as i + 8 because size - 8 would wrap for sizes under 8.
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = splitmix(state);
        for (int k = 0; k < 8; ++k) picture.data[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    const uint64_t v = splitmix(state);
    // The last draw fills the 0 to 7 bytes left: size 20 takes two whole draws and four bytes of a
    // third.
    for (int k = 0; i < size; ++i, ++k) picture.data[i] = static_cast<uint8_t>(v >> (8 * k));
    static const std::vector<uint8_t> grey = jpeg::greyThumbnail();
    picture.thumbnail = grey;
    return picture;
}

}  // namespace zorv::sim
