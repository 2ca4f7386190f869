// zorv get placing a picture in a folder that another program writes to while it downloads:
// a file that takes the picture's name meanwhile is never replaced; the picture goes beside
// it under a new name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_process_fixture.h"

namespace zorv::test {
namespace {

using Placing = ZorvOnReader;

TEST_F(Placing, AFileGivenThePicturesNameWhileItDownloadsStaysAndThePictureLandsBesideIt) {
    sim::Options options;
    options.pace = true;  // a few blocks, each long enough to write a file between them
    options.store = pictures(1, 30000);
    const sim::PictureStore store = options.store;
    startReader(std::move(options));
    const std::string out = fHome.makeFolder("out");
    Process get(zorv({"get", "--out", out}), this->options());
    // The name was free when the picture was chosen; it is taken once the picture is on its way.
    ASSERT_TRUE(waitForCommand("NextDownloadBlock")) << get.err();
    ASSERT_TRUE(writeText(out + "/P1.JPG", "mine"));
    const ProcessResult result = get.wait();
    ASSERT_TRUE(result.exited(0)) << result.err;

    const std::string kept = readText(out + "/P1.JPG");
    EXPECT_TRUE(kept == "mine") << "the other program's file was replaced (" << kept.size()
                                << " bytes now)";
    const std::string picture(store.pictures[0].data.begin(), store.pictures[0].data.end());
    std::vector<std::string> beside;
    for (const std::string& name : Entries(out))
        if (name != "P1.JPG" && name != ".zorv-imported") beside.push_back(name);
    ASSERT_EQ(beside.size(), 1u) << "the picture and nothing else beside the file";
    EXPECT_TRUE(readText(out + "/" + beside[0]) == picture) << beside[0] << " is not the picture";
    EXPECT_NE(result.out.find(beside[0]), std::string::npos) << "the saved path is told";
}

}  // namespace
}  // namespace zorv::test
