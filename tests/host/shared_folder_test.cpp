// Two imports into one folder at once (two readers, or the window and the command line): each
// keeps the other's pictures in the import record, so neither stick is fetched again.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "record/fixtures.h"
#include "sim/jpeg_codec.h"
#include "sim/virtual_reader.h"
#include "zorv_fixture.h"

namespace zorv::test {
namespace {

std::unique_ptr<sim::VirtualReader> stick(const std::string& prefix) {
    sim::Options options;
    options.pace = true;  // both imports are under way at once
    // Pictures with thumbnails that tell them apart, as a camera's are.
    for (int i = 1; i <= 3; ++i) {
        const test::fixtures::Image image =
            test::fixtures::scene(160, 120, static_cast<uint64_t>(prefix[0] * 10 + i));
        sim::Picture picture;
        picture.name = prefix + std::to_string(i) + ".JPG";
        picture.data = test::fixtures::jpegWithExif(image, {});
        picture.thumbnail = sim::jpeg::thumbnail(image);
        options.store.pictures.push_back(std::move(picture));
    }
    auto reader = std::make_unique<sim::VirtualReader>(std::move(options));
    std::string error;
    EXPECT_TRUE(reader->start(&error)) << error;
    return reader;
}

int downloadsServed(const sim::VirtualReader& reader) {
    int count = 0;
    for (const sim::FrameLogEntry& entry : reader.log())
        count += entry.note.rfind("command SelectDownload", 0) == 0;
    return count;
}

class SharedFolder : public ZorvUser {};

TEST_F(SharedFolder, TwoImportsAtOnceKeepEachOthersRecord) {
    auto first = stick("A"), second = stick("B");
    const std::string out = fHome / "out";
    // Names from a sequence too: the two imports never take the same number.
    auto get = [&](const sim::VirtualReader& reader, ProcessResult* result) {
        *result = zorv({"--port", reader.devicePath(), "--speed", "115200", "get", "-q", "--out",
                        out, "--name", "S%2n"});
    };
    ProcessResult ra, rb;
    std::thread a(get, std::cref(*first), &ra), b(get, std::cref(*second), &rb);
    a.join();
    b.join();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;

    EXPECT_EQ(Entries(out), (std::vector<std::string>{".zorv-imported", "S01.JPG", "S02.JPG",
                                                      "S03.JPG", "S04.JPG", "S05.JPG", "S06.JPG"}));
    ProcessResult verified = zorv({"verify", out});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "All 6 files of the import record hold their size and SHA-256.\n");

    // Either stick again: nothing is fetched.
    for (auto* reader : {first.get(), second.get()}) {
        const int before = downloadsServed(*reader);
        ProcessResult again =
            zorv({"--port", reader->devicePath(), "get", "-q", "--out", out, "--name", "S%2n"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(downloadsServed(*reader), before);
    }
}

}  // namespace
}  // namespace zorv::test
