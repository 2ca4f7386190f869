// What `zorv get` costs again on a stick where nothing is new, paced at 115200 bps: the whole
// run (session, listing, one thumbnail a picture to tell it from the one on disk, the close),
// and of that the thumbnails, measured as a thumbnail run of the same pictures. The folder is
// filled first from an unpaced reader holding the same pictures.
//   rerun_bench [PLUGIN]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "importer/import.h"
#include "importer/selection.h"
#include "sim/jpeg_codec.h"
#include "sim/virtual_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorv;

double since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// `count` pictures of 640 x 480: gradients with a little noise, a few dozen KiB each.
sim::PictureStore stick(int count) {
    sim::PictureStore store;
    // A fixed start, carried on from picture to picture, gives the same noise in every run but
    // different noise in each picture.
    uint32_t state = 12345;
    for (int i = 1; i <= count; ++i) {
        sim::jpeg::Image image;
        image.width = 640;
        image.height = 480;
        image.rgb.resize(640 * 480 * 3);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                for (int k = 0; k < 3; ++k) {
                    state = state * 1664525u + 1013904223u;
                    // Each channel slopes differently and each picture is shifted by 40. For x
                    // 100, y 50, k 0 and i 1 the sum is 100 + 150 + 40 = 290, which wraps to 34.
                    const int level = (x * (k + 1) + y * (3 - k) + i * 40) % 256;
                    // The top two bits of the state add 0 to 3, so a level of 255 could reach 258;
                    // the cap keeps it from wrapping to near black.
                    image.rgb[(static_cast<size_t>(y) * 640 + x) * 3 + k] =
                        static_cast<uint8_t>(std::min(255, level + static_cast<int>(state >> 30)));
                }
        sim::Picture picture;
        char name[32];  // room for any int, so the name is never cut
        std::snprintf(name, sizeof name, "DSC%05d.JPG", i);
        picture.name = name;
        picture.data = sim::jpeg::encode(image, 85);
        picture.thumbnail = sim::jpeg::thumbnail(image);
        store.pictures.push_back(std::move(picture));
    }
    return store;
}

// Owns a started virtual reader, and must outlive the sessions made from session(), which reach it
// by its device path. A reader that cannot start ends the program, as there is nothing to measure.
struct Reader {
    Reader(const sim::PictureStore& store, bool pace) {
        sim::Options options;
        options.store = store;
        options.pace = pace;
        reader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        if (!reader->start(&error)) {
            std::fprintf(stderr, "rerun_bench: %s\n", error.c_str());
            exit(1);
        }
    }
    importer::SessionOptions session(const std::string& plugin) const {
        importer::SessionOptions options;
        options.port = reader->devicePath();
        options.speedIndex = 4;  // 115200 bps
        options.pluginPath = plugin;
        return options;
    }
    std::unique_ptr<sim::VirtualReader> reader;
};

// Fills the folder once, then times two sessions on one paced reader: a full re-run over the
// filled folder, and the thumbnails alone.
void measure(const char* label, const sim::PictureStore& store, const std::string& plugin,
             const fs::path& scratch) {
    importer::ImportEvents quiet;
    const fs::path out = scratch / label;
    fs::create_directories(out / "thumbs");
    const std::vector<int> all =
        importer::resolveSelection(importer::Selection{}, static_cast<int>(store.pictures.size()));
    {
        // The fill is not timed, so it needs no pacing. The inner scope closes the session first
        // and then its reader, before the paced one starts.
        Reader fast(store, false);
        importer::ImportSession session(fast.session(plugin), quiet);
        const std::vector<std::string> names = session.pictureNames(session.countPictures());
        session.importPictures(out, all, names, importer::ImportOptions{});
    }
    Reader paced(store, true);
    // Returns its starting time, not a duration, because the session closes only as the lambda
    // ends. The caller measures after that, so the close is counted; `work` covers just the part
    // after the listing.
    auto run = [&](bool thumbs, double* work) {
        const Clock::time_point start = Clock::now();
        importer::ImportSession session(paced.session(plugin), quiet);
        const std::vector<std::string> names = session.pictureNames(session.countPictures());
        const Clock::time_point begun = Clock::now();
        if (thumbs) {
            // The thumbnails get a folder of their own, so they do not overwrite the pictures of
            // the same names.
            session.saveThumbnails(out / "thumbs", all, names);
        } else {
            const importer::ImportSummary summary =
                session.importPictures(out, all, names, importer::ImportOptions{});
            // A picture not skipped was not recognised as already there, so the time is not that
            // of a pure re-run. This is told on stderr and the measuring goes on.
            if (summary.skipped != static_cast<int>(all.size()))
                std::fprintf(stderr, "rerun_bench: %d of %zu skipped\n", summary.skipped,
                             all.size());
        }
        *work = since(begun);
        return start;
    };
    double work = 0, thumbs = 0;
    const Clock::time_point start = run(false, &work);
    const double whole = since(start);  // the session closed with the run's scope
    // Only the time of the thumbnails is wanted here, so the returned start is dropped.
    run(true, &thumbs);
    size_t bytes = 0, thumbBytes = 0;
    for (const sim::Picture& picture : store.pictures) {
        bytes += picture.data.size();
        thumbBytes += picture.thumbnail.size();
    }
    // The download time is worked out, not measured: 115200 bps at ten bits a byte is 11520 bytes
    // a second, so 614400 bytes take 53.3 s. The store must hold a picture, since its count is a
    // divisor.
    std::printf(
        "%-10s %2zu pictures, %6.2f MiB: re-run %5.2f s (pictures %5.2f s), "
        "thumbnails alone %5.2f s = %.2f s a picture (%.1f KiB); a download of them all "
        "%6.1f s\n",
        label, store.pictures.size(), bytes / 1048576.0, whole, work, thumbs,
        thumbs / static_cast<double>(store.pictures.size()),
        thumbBytes / 1024.0 / static_cast<double>(store.pictures.size()), bytes / 11520.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string plugin = argc > 1 ? argv[1] : ZORV_PLUGIN_PATH;
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/zorv-rerun-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path scratch = pattern;
    // Set before the first session, so that settings are looked for in the scratch folder and not
    // in the user's own.
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    measure("built-in", sim::PictureStore::builtIn(), plugin, scratch);
    measure("20-picture", stick(20), plugin, scratch);
    fs::remove_all(scratch);
    return 0;
}
