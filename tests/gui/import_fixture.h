// What the import window's tests share: a virtual reader with chosen pictures, the folder the
// pictures go to, and the check that it holds only whole pictures under their names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"
#include "sim/reader_model.h"
#include "sim/virtual_reader.h"

namespace zorv::test {

// A picture of `size` bytes with one of the sample thumbnails.
inline sim::Picture picture(const std::string& name, size_t size, uint32_t seed) {
    sim::Picture made = sim::PictureStore::synthetic(name, size, seed);
    made.thumbnail = sim::PictureStore::builtIn().pictures[seed % 5].thumbnail;
    return made;
}

class ImportFixture : public ::testing::Test {
protected:
    void startReader(std::vector<sim::Picture> pictures, std::vector<sim::FaultRule> rules = {},
                     bool pace = false) {
        sim::Options options;
        options.store.pictures = std::move(pictures);
        options.rules = std::move(rules);
        options.pace = pace;
        options.linkPath = fLinkPath;
        fStore = options.store;
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
    }

    std::string out() const { return fOut.path(); }
    // How many thumbnail blocks the reader was asked for so far, retries included.
    size_t thumbnailBlocksAsked() const {
        size_t asked = 0;
        for (const sim::FrameLogEntry& entry : fReader->log())
            // The logged frame: its sequence byte, then the command.
            if (entry.direction == sim::Direction::ToReader && entry.intact &&
                entry.data.size() > 1 &&
                sim::ReaderModel::kindOf(entry.data.data() + 1, entry.data.size() - 1) ==
                    sim::CommandKind::NextThumbnail)
                ++asked;
        return asked;
    }
    std::string bytesOf(size_t index) const {
        const std::vector<uint8_t>& data = fStore.pictures[index].data;
        return std::string(data.begin(), data.end());
    }
    // Only whole pictures under their names in the folder, and nothing else (no staging).
    void expectOnlyWholePictures() {
        for (const std::string& name : Entries(out())) {
            if (name == ".zorv-imported") continue;  // the import record, not a picture
            size_t i = 0;
            while (i < fStore.pictures.size() && fStore.pictures[i].name != name) ++i;
            ASSERT_LT(i, fStore.pictures.size()) << "left in the folder: " << name;
            EXPECT_EQ(readText(fOut / name), bytesOf(i)) << name;
        }
    }

    // A count of the reader's answers to `command` ("SelectDownload 2"), retries included.
    size_t timesAsked(const std::string& command) const {
        size_t asked = 0;
        for (const sim::FrameLogEntry& entry : fReader->log())
            if (entry.direction == sim::Direction::ToReader && entry.note == "command " + command)
                ++asked;
        return asked;
    }

    ScratchDir fOut;
    // Where the reader serves when set: a stable name, as a USB adapter's node has, that goes
    // away when its cable is pulled and comes back when it is plugged in again.
    std::string fLinkPath;
    sim::PictureStore fStore;
    std::unique_ptr<sim::VirtualReader> fReader;
};

}  // namespace zorv::test
