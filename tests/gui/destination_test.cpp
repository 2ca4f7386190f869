// The import window's remembered folder: the fallback (~/Pictures) until one is chosen, then that
// one, in a key file that keeps what else is in it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "destination.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

class DestinationTest : public ::testing::Test {
protected:
    ScratchDir fHome;
    gui::DestinationStore fStore{fHome / "config/zorv/import.ini", fHome / "Pictures"};
};

TEST_F(DestinationTest, PicturesUntilAFolderIsChosenThenThatOne) {
    // No key file exists yet, so the fallback is what comes back.
    EXPECT_EQ(fStore.load(), fHome / "Pictures");
    std::string error;
    // The folders above the key file do not exist either: save() has to make them.
    ASSERT_TRUE(fStore.save("/srv/photos/stick", &error)) << error;
    EXPECT_EQ(fStore.load(), "/srv/photos/stick");
    // A second store with another fallback shows that the choice comes from the file, not from the
    // first object's memory.
    EXPECT_EQ(gui::DestinationStore(fStore.keyFile(), "/elsewhere").load(), "/srv/photos/stick");
}

TEST_F(DestinationTest, OtherEntriesStayAndABadEntryFallsBackToPictures) {
    mkdir((fHome / "config").c_str(), 0755);
    mkdir((fHome / "config/zorv").c_str(), 0755);
    // The entry is there but not an absolute path, which load() treats as no choice at all.
    writeText(fStore.keyFile(), "[window]\nwidth=900\n[destination]\nfolder=relative/path\n");
    EXPECT_EQ(fStore.load(), fHome / "Pictures");
    std::string error;
    ASSERT_TRUE(fStore.save("/data", &error)) << error;
    EXPECT_NE(readText(fStore.keyFile()).find("width=900"), std::string::npos);
    EXPECT_EQ(fStore.load(), "/data");
}

TEST_F(DestinationTest, AKeyFileThatCannotBeWrittenIsToldInASentence) {
    // A plain file in the folder's place makes the save fail whatever the user's rights, root's
    // included.
    writeText(fHome / "config", "a file where the folder should be");
    std::string error;
    EXPECT_FALSE(fStore.save("/data", &error));
    // Only the beginning is compared; the system's reason follows it.
    EXPECT_EQ(error.rfind("Cannot remember the folder in " + fStore.keyFile() + ": ", 0), 0u)
        << error;
}

}  // namespace
}  // namespace zorv::test
