// zorv verify as a process, on a folder that zorv get imported into from the virtual reader:
// what it tells of each kind of damage, that it reads the folder only, and its errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "sim/virtual_reader.h"
#include "zorv_fixture.h"

namespace zorv::test {
namespace {

// Each test starts from a folder just imported from a virtual reader, alters or inspects it, then
// runs verify as a process of its own and compares exit status, stdout and stderr. The fixture
// keeps one current folder: importInto replaces it, and out() and at() follow, so a path taken
// before a new import still points into the old folder. The reader has to be started before the
// first import, which asks it for its device path. Verify itself is run with no port to find, so
// its answers come from the folder alone.
class Verify : public ZorvUser {
protected:
    // A reader with three small pictures, imported into out() with zorv get.
    void SetUp() override {
        // The reader stays up for the whole test, because the table of damages imports from it
        // again for every case.
        fReader = std::make_unique<sim::VirtualReader>(threeSmallPictures());
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
        importInto("out");
    }
    // out() becomes a new folder `leaf`, imported into with zorv get.
    void importInto(const std::string& leaf) {
        fOut = fHome / leaf;
        ProcessResult r = zorv(
            {"--port", fReader->devicePath(), "--speed", "115200", "get", "--out", fOut, "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // zorv verify with no reader anywhere: the machine's ports list names nothing.
    ProcessResult verify(std::vector<std::string> args) {
        // The tests pass only options and folder: verify({"-q", dir}) becomes "verify -q dir"
        // here, and zorv() puts the program's path in front of that.
        args.insert(args.begin(), "verify");
        return zorv(args, {{"ZORV_SERIAL_PORTS", fHome / "no-such-port"}});
    }
    const std::string& out() const { return fOut; }
    std::string at(const std::string& name) const { return out() + "/" + name; }

    std::unique_ptr<sim::VirtualReader> fReader;
    std::string fOut;
};

TEST_F(Verify, AFolderAsImportedHolds) {
    ProcessResult r = verify({out()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Findings go to stdout and the summary to stderr, so a folder that holds leaves stdout empty
    // even without -q.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "All 3 files of the import record hold their size and SHA-256.\n");
    r = verify({"-q", out()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "quiet says nothing when all hold";
}

TEST_F(Verify, EachKindOfDamageIsToldAndOnlyTheRecordsFilesCount) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> damage;
        int status;
        std::string line;  // stdout; empty: nothing
    };
    const std::vector<Case> cases = {
        {"a byte changed",
         [](const std::string& dir) {
             std::string bytes = readText((dir + "/DSC00002.JPG"));
             // Flipping one bit in the middle keeps the size as it was, so only the checksum can
             // tell this damage from an intact file.
             bytes[bytes.size() / 2] ^= 1;
             writeText((dir + "/DSC00002.JPG"), bytes);
         },
         1, "changed\t{out}/DSC00002.JPG\tits bytes differ from those imported"},
        {"cut short",
         [](const std::string& dir) {
             // The first synthetic picture is made with 3000 + 1 * 100 = 3100 bytes, the figure
             // the sentence below names.
             ASSERT_EQ(truncate((dir + "/DSC00001.JPG").c_str(), 10), 0);
         },
         1, "changed\t{out}/DSC00001.JPG\tit holds 10 bytes, not the 3100 imported"},
        {"removed",
         [](const std::string& dir) { ASSERT_EQ(unlink((dir + "/DSC00003.JPG").c_str()), 0); }, 1,
         "missing\t{out}/DSC00003.JPG\tit is not there"},
        {"a folder in its place",
         [](const std::string& dir) {
             // The file has to go first: mkdir fails while anything of that name exists.
             ASSERT_EQ(unlink((dir + "/DSC00003.JPG").c_str()), 0);
             ASSERT_EQ(mkdir((dir + "/DSC00003.JPG").c_str(), 0755), 0);
         },
         1, "changed\t{out}/DSC00003.JPG\tit is no longer a plain file"},
        {"a stranger, also in a subfolder",
         [](const std::string& dir) {
             // Strangers are reported but leave the status at 0, since every file of the record
             // still holds. The subfolder's line is expected first, as "2026/" sorts before
             // "IMG_".
             writeText((dir + "/IMG_0001.JPG"), "another camera's");
             ASSERT_EQ(mkdir((dir + "/2026").c_str(), 0755), 0);
             writeText((dir + "/2026/IMG_0002.JPG"), "from elsewhere");
         },
         0,
         "unknown\t{out}/2026/IMG_0002.JPG\tthe import record does not know it\n"
         "unknown\t{out}/IMG_0001.JPG\tthe import record does not know it"},
        {"hidden files and links are not strangers",
         [](const std::string& dir) {
             ASSERT_EQ(mkdir((dir + "/.staging").c_str(), 0755), 0);
             writeText((dir + "/.staging/Image 1"), "half");
             ASSERT_EQ(symlink("DSC00001.JPG", (dir + "/link.JPG").c_str()), 0);
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's text serves as the folder's name too. Each text differs, so no damage carries
        // over from one case to the next, and the folder SetUp imported is left alone.
        importInto(c.what);  // a folder of its own, as imported
        // A failed ASSERT returns only from the helper or lambda it stands in. Without this check,
        // here and after the damage, the loop would go on to verify a folder that was never
        // imported or never damaged.
        if (HasFatalFailure()) return;
        c.damage(out());
        if (HasFatalFailure()) return;
        ProcessResult r = verify({out()});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string wanted = c.line;
        // One case names the folder twice, hence the loop. It ends because the path put in does
        // not itself contain the five characters searched for.
        for (size_t at; (at = wanted.find("{out}")) != std::string::npos;)
            wanted.replace(at, 5, out());
        // The changed checksum's digits follow the sentence: compare up to them.
        EXPECT_EQ(r.out.substr(0, wanted.size()), wanted);
        // The summary stays one line however many findings stdout lists.
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }
}

TEST_F(Verify, TheSummaryAndJsonCountEachKind) {
    ASSERT_EQ(unlink(at("DSC00001.JPG").c_str()), 0);
    writeText(at("DSC00002.JPG"), "edited");
    writeText(at("notes.txt"), "mine");
    ProcessResult r = verify({out()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "2 of 3 files of the import record do not hold: 1 changed, 1 missing; 1 file in the "
              "folder is not in the record.\n");
    r = verify({"--json", out()});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> objects = lines(r.out);
    ASSERT_EQ(objects.size(), 4u) << r.out;
    // The four counts of the record's files add up: 1 changed + 1 held + 1 missing + 0 unreadable
    // = 3 known. The stranger is counted apart. Of the four lines three are findings and the last
    // is this summary; the file that holds gets no line.
    EXPECT_EQ(objects.back(),
              R"({"changed":1,"held":1,"known":3,"missing":1,"summary":true,"unknown":1,)"
              R"("unreadable":0})");
}

TEST_F(Verify, ItChangesNothingInTheFolder) {
    // The edit gives verify something to report, so the test covers a run that finds damage. It is
    // made before the names and the record are noted down, and must itself outlast the run.
    writeText(at("DSC00002.JPG"), "edited");
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(at(".zorv-imported").c_str(), &before), 0);
    const std::vector<std::string> names = Entries(out());
    const std::string record = readText(at(".zorv-imported"));
    verify({out()});
    ASSERT_EQ(stat(at(".zorv-imported").c_str(), &after), 0);
    EXPECT_EQ(Entries(out()), names);
    EXPECT_EQ(readText(at(".zorv-imported")), record);
    // A record rewritten with the very same bytes would pass the comparison above, but its
    // modification time would give it away.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readText(at("DSC00002.JPG")), "edited");
}

TEST_F(Verify, AFolderWithoutAWholeRecordIsToldInOneSentence) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& home, const std::string& out)> folder;
        std::string sentence;
    };
    // The first two cases differ in what is absent: an empty folder can be read but has no record,
    // while the second path does not exist at all. Each function returns the path to verify, which
    // also replaces {dir} in the sentence.
    const std::vector<Case> cases = {
        {"no record",
         [](const std::string& home, const std::string&) {
             const std::string empty = home + "/empty";
             mkdir(empty.c_str(), 0755);
             return empty;
         },
         "There is no import record in {dir} (.zorv-imported): nothing to check"},
        {"no folder", [](const std::string& home, const std::string&) { return home + "/gone"; },
         "Cannot read the folder {dir}: No such file or directory."},
        {"a damaged record",
         [](const std::string&, const std::string& dir) {
             writeText(dir + "/.zorv-imported", "not a record\n");
             return dir;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = c.folder(fHome.path(), out());
        ProcessResult r = verify({dir});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(oneSentence(r.err));
        std::string wanted = c.sentence;
        // A sentence without {dir} is left as it is; replace at npos would throw.
        if (size_t at = wanted.find("{dir}"); at != std::string::npos) wanted.replace(at, 5, dir);
        // The sentence is searched for, not compared whole, since the message starts with the
        // "zorv: " that oneSentence has just checked.
        EXPECT_NE(r.err.find(wanted), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace zorv::test
