#include "fixtures.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <libexif/exif-data.h>

#include "record/fingerprint.h"

namespace zorv::record::fixtures {
namespace {

uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

Image Scene(int width, int height, uint64_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    uint64_t state = seed * 7919 + 1;
    struct Disc {
        double x, y, r;
        uint8_t c[3];
    } discs[5];
    for (Disc& d : discs) {
        const uint64_t v = Next(state);
        d.x = (v & 0xFFFF) / 65536.0;
        d.y = ((v >> 16) & 0xFFFF) / 65536.0;
        d.r = 0.08 + ((v >> 32) & 0xFF) / 255.0 * 0.25;
        for (int k = 0; k < 3; ++k) d.c[k] = static_cast<uint8_t>(v >> (40 + 8 * k));
    }
    const int tilt = static_cast<int>(Next(state) % 3);
    uint8_t* p = image.rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            int c[3] = {static_cast<int>(255 * (tilt == 0 ? u : 1 - u)),
                        static_cast<int>(255 * (tilt == 1 ? v : 1 - v)), 128};
            for (const Disc& d : discs) {
                const double dx = u - d.x, dy = (v - d.y) * height / width;
                if (dx * dx + dy * dy < d.r * d.r)
                    for (int k = 0; k < 3; ++k) c[k] = d.c[k];
            }
            for (int k = 0; k < 3; ++k) {
                const int noise = static_cast<int>(Next(state) % 17) - 8;
                p[k] = static_cast<uint8_t>(std::clamp(c[k] + noise, 0, 255));
            }
        }
    }
    return image;
}

Image Shifted(const Image& image, int shift) {
    Image out;
    out.width = image.width - 2 * shift;
    out.height = image.height - 2 * shift;
    for (int y = shift; y < image.height - shift; ++y) {
        const auto row = image.rgb.begin() + (static_cast<ptrdiff_t>(y) * image.width + shift) * 3;
        out.rgb.insert(out.rgb.end(), row, row + out.width * 3);
    }
    return out;
}

Bytes Bgra(const Image& image) {
    Bytes out;
    out.reserve(image.rgb.size() / 3 * 4);
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
        out.push_back(image.rgb[i + 2]);
        out.push_back(image.rgb[i + 1]);
        out.push_back(image.rgb[i]);
        out.push_back(255);
    }
    return out;
}

std::optional<Fingerprint> FingerprintOfImage(const Image& image) {
    const Bytes pixels = Bgra(image);
    return FingerprintOf(image.width, image.height, image.width * 4, pixels.data());
}

Image ThroughJpeg(const Image& image, int quality) {
    const std::optional<Image> decoded =
        sim::jpeg::decodeScaled(sim::jpeg::encode(image, quality), image.width, image.height);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : Image{};
}

Bytes ExifBlock(const Bytes& thumbnail, const char* dateTimeOriginal) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    if (dateTimeOriginal != nullptr) {
        ExifEntry* entry = exif_entry_new();
        exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
        exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
        EXPECT_EQ(entry->size, 20u);
        std::memcpy(entry->data, dateTimeOriginal,
                    std::min<size_t>(20, strlen(dateTimeOriginal) + 1));
        exif_entry_unref(entry);
    }
    if (!thumbnail.empty()) {
        exif->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
        std::memcpy(exif->data, thumbnail.data(), thumbnail.size());
        exif->size = static_cast<unsigned int>(thumbnail.size());
    }
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &saved, &size);
    Bytes block(saved, saved + size);
    free(saved);
    exif_data_unref(exif);
    EXPECT_GT(block.size(), 6u);
    return block;
}

Bytes JpegWithExif(const Image& picture, const Bytes& exif) {
    const Bytes plain = sim::jpeg::encode(picture, 85);
    if (exif.empty()) return plain;
    Bytes out(plain.begin(), plain.begin() + 2);  // SOI
    const size_t length = exif.size() + 2;
    EXPECT_LE(length, 0xFFFFu);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), plain.begin() + 2, plain.end());
    return out;
}

TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorv-record-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    fPath = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
}

void TempFolder::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
}

std::string TempFolder::Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempFolder::Exists(const std::string& name) const {
    struct stat info {};
    return lstat((*this / name).c_str(), &info) == 0;
}

std::vector<std::string> TempFolder::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fPath))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zorv::record::fixtures
