// zorv get and zorv thumbs against a virtual reader, as the command line shapes them:
// selections, dry runs, thumbnails by get's rules, the summary, exit status 3 and --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "reader_fixture.h"

namespace zorv::test {
namespace {

using nlohmann::json;

// Runs the commands one after another against a virtual reader and compares exit status, stdout,
// stderr and the files left behind. A test starts the reader with startReader() and sends commands
// through onReader(); paths and other results are expected on stdout, errors and summaries on
// stderr. Later steps of a test often rely on the files of earlier ones, so their order matters.
// With --json, jsonLines() parses stdout line by line, and a line that is not JSON throws and so
// fails the test.
std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> objects;
    for (const std::string& line : lines(out)) objects.push_back(json::parse(line));
    return objects;
}

class ZorvImport : public ZorvWithReader {
protected:
    // The full paths under the import folder, in the order given. They are compared with the whole
    // of stdout, so a missing, extra or misplaced line fails.
    std::vector<std::string> paths(std::initializer_list<const char*> leaves) const {
        std::vector<std::string> all;
        for (const char* leaf : leaves) all.push_back(out() + "/" + leaf);
        return all;
    }
};

TEST_F(ZorvImport, ASelectionTakesEachPictureOnceInOrder) {
    std::vector<sim::Picture> pictures;
    for (uint32_t i = 1; i <= 6; ++i)
        pictures.push_back(picture("P" + std::to_string(i) + ".JPG", 300, i));
    startReader(pictures);
    // The words overlap and are out of order: 5- gives 5 and 6, 3,1 gives 1 and 3, and 3-3 and 6
    // repeat what is there. Left are 1, 3, 5 and 6, ascending.
    ProcessResult r = onReader({"get", "-q", "-o", out(), "5-", "3,1", "3-3", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "quiet: only results and errors";
    EXPECT_EQ(lines(r.out), paths({"P1.JPG", "P3.JPG", "P5.JPG", "P6.JPG"}));
    EXPECT_EQ(Entries(out()),
              (std::vector<std::string>{".zorv-imported", "P1.JPG", "P3.JPG", "P5.JPG", "P6.JPG"}));

    ProcessResult check = onReader({"check", "-q"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "") << "no greeting told";
    EXPECT_NE(check.out.find("answered"), std::string::npos);

    // Pictures 2, 5 and 6 exist, yet the one bad end of the range refuses the whole command.
    ProcessResult beyond = onReader({"get", "-o", out(), "2,5-7"});
    EXPECT_EQ(beyond.status, 2);
    EXPECT_EQ(beyond.err,
              "zorv: There is no picture 7 (in 2,5-7): the Memory Stick holds pictures 1 to 6.\n");
}

TEST_F(ZorvImport, TheSummaryLineCountsEachOutcomeAndAPartialImportExitsWith3) {
    startReader({picture("A.JPG", 2000, 1), picture("B.JPG", 2000, 2), picture("C.JPG", 2000, 3)});
    ProcessResult first = onReader({"get", "-o", out(), "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> err = lines(first.err);
    ASSERT_EQ(err.size(), 1u) << first.err;
    // The comparison stops inside the time taken, since its further digits depend on the run.
    EXPECT_EQ(err[0].rfind("Saved 1, already there 0, saved under a new name 0, failed 0, not "
                           "tried 0; 0:0",
                           0),
              0u)
        << err[0];
    EXPECT_NE(err[0].find("/s on average."), std::string::npos) << err[0];

    // B cannot be put in place: a folder has its name.
    ASSERT_EQ(mkdir((out() + "/B.JPG").c_str(), 0755), 0);
    // A folder with a file in it cannot be removed by a plain rmdir; the file is read again below
    // to show that -f left it alone.
    writeText(out() + "/B.JPG/keep", "the user's");
    // With -f, A.JPG is fetched again although it is there from the first run. So A and C make
    // "Saved 2", B makes "failed 1", and already there stays 0.
    ProcessResult partial = onReader({"get", "-f", "-o", out()});
    EXPECT_EQ(partial.status, 3) << partial.err;
    EXPECT_EQ(lines(partial.out), paths({"A.JPG", "C.JPG"}));
    err = lines(partial.err);
    // The failed picture has its own line, and the summary comes after it.
    ASSERT_EQ(err.size(), 2u) << partial.err;
    EXPECT_EQ(err[0].rfind("zorv: cannot save picture 2 as " + out() + "/B.JPG: ", 0), 0u)
        << err[0];
    EXPECT_EQ(err[1].rfind("Saved 2, already there 0, saved under a new name 0, failed 1, not "
                           "tried 0; ",
                           0),
              0u)
        << err[1];
    EXPECT_EQ(readText(out() + "/B.JPG/keep"), "the user's");

    // Nothing saved and one failed is a failure, not a partial import.
    ProcessResult failed = onReader({"get", "-q", "-f", "-o", out(), "2"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(oneSentence(failed.err)) << "quiet: the error only";
}

TEST_F(ZorvImport, ADryRunSaysWhatWouldBeWrittenAndWritesNothing) {
    startReader({picture("A.JPG", 500, 1), picture("B.JPG", 500, 2)});
    ProcessResult get = onReader({"get", "--dry-run", "-o", out()});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(lines(get.out), paths({"A.JPG", "B.JPG"}));
    // The whole of stderr is compared, so the usual summary must not appear beside this line.
    EXPECT_EQ(get.err, "Dry run: would save 2, already there 0; nothing was written.\n");
    EXPECT_FALSE(exists(out())) << "not even the folder";

    ProcessResult thumbs = onReader({"thumbs", "--dry-run", "-o", out(), "2"});
    ASSERT_EQ(thumbs.status, 0) << thumbs.err;
    // A sheet of some pictures carries their numbers in its name, so it cannot take the place of
    // contact-sheet.png, the sheet of them all.
    EXPECT_EQ(lines(thumbs.out), paths({"B-thumb.png", "contact-sheet-2.png"}));
    EXPECT_EQ(thumbs.err, "Dry run: nothing was written.\n");
    EXPECT_FALSE(exists(out()));
}

TEST_F(ZorvImport, ThumbnailsFollowGetsRules) {
    // X.JPG and X.TIF both lose their ending and would meet at X-thumb.png, so the second gets
    // "-2".
    startReader({picture("X.JPG", 300, 1), picture("X.TIF", 300, 2), picture("Y.JPG", 300, 3)});
    ProcessResult all = onReader({"thumbs", "-o", out()});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(lines(all.out),
              paths({"X-thumb.png", "X-thumb-2.png", "Y-thumb.png", "contact-sheet.png"}));
    // Kept to show below that a sheet of some pictures leaves this one as it was.
    const std::string sheetOfAll = readText(out() + "/contact-sheet.png");

    // Some of them: a sheet of their own; the thumbnails there are kept.
    writeText(out() + "/Y-thumb.png", "the user's");
    ProcessResult some = onReader({"thumbs", "-o", out(), "1,3"});
    ASSERT_EQ(some.status, 0) << some.err;
    // Only the sheet is new, so only its path is printed. The comma of 1,3 becomes an underscore
    // in the file name.
    EXPECT_EQ(some.out, out() + "/contact-sheet-1_3.png\n");
    EXPECT_NE(some.err.find("skipped the thumbnail of picture 3: " + out() +
                            "/Y-thumb.png already exists (--force replaces it)."),
              std::string::npos)
        << some.err;
    EXPECT_EQ(readText(out() + "/Y-thumb.png"), "the user's");
    EXPECT_EQ(readText(out() + "/contact-sheet.png"), sheetOfAll);

    // Everything there already: the reader is asked for no thumbnail, only what list asks.
    uint64_t before = fReader->stats().commands;
    ProcessResult again = onReader({"thumbs", "-o", out(), "1,3"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("skipped the contact sheet: " + out() + "/contact-sheet-1_3.png"),
              std::string::npos)
        << again.err;
    // The counter runs on across commands, so each run's share is a difference. Measuring list the
    // same way spares a fixed number that would have to follow each change in what list asks.
    const uint64_t thumbsAsked = fReader->stats().commands - before;
    before = fReader->stats().commands;
    ASSERT_EQ(onReader({"list"}).status, 0);
    EXPECT_EQ(thumbsAsked, fReader->stats().commands - before);

    ProcessResult forced = onReader({"thumbs", "-f", "-o", out(), "3"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(lines(forced.out), paths({"Y-thumb.png", "contact-sheet-3.png"}));
    EXPECT_NE(readText(out() + "/Y-thumb.png"), "the user's");
}

// The session closes as the last files are still being written: a sheet that then cannot be
// put in place is still a failure, told after the thumbnails saved, with the reader closed.
TEST_F(ZorvImport, ASheetThatCannotBePutInPlaceFailsTheRunAfterTheSessionClosed) {
    startReader({picture("A.JPG", 300, 1), picture("B.JPG", 300, 2)});
    // A folder that is not empty stands where the sheet should go. The call makes out() as well,
    // which does not exist yet.
    ASSERT_TRUE(std::filesystem::create_directories(out() + "/contact-sheet.png/in-the-way"));
    ProcessResult r = onReader({"thumbs", "-f", "-o", out()});
    // The two thumbnails are saved, yet the status is 1 and not the 3 that a partial get gives.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.out), paths({"A-thumb.png", "B-thumb.png"}));
    EXPECT_NE(r.err.find("Cannot write " + out() + "/contact-sheet.png"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(out() + "/contact-sheet.png/in-the-way"));
    EXPECT_EQ(fReader->lineBps(), 9600u) << "the session was closed the normal way";
}

TEST_F(ZorvImport, JsonGivesOneObjectALineWithExactBytesForNamesThatAreNotText) {
    // One plain name, one that is not valid UTF-8, and one with a line break, which has to be
    // escaped or it would split the object over two lines.
    startReader(
        {picture("A.JPG", 400, 1), picture("bad\xff\xfe", 400, 2), picture("two\nlines", 400, 3)});
    ProcessResult list = onReader({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<json> listed = jsonLines(list.out);
    ASSERT_EQ(listed.size(), 3u) << list.out;
    EXPECT_EQ(listed[0], json({{"number", 1}, {"name", "A.JPG"}}));
    // JSON text has to be valid UTF-8, so each of the two bad bytes is replaced by U+FFFD, which
    // is ef bf bd. The name alone no longer tells the bytes; the base64 field beside it does.
    EXPECT_EQ(listed[1]["name"], "bad\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(listed[1]["name_base64"], "YmFk//4=");
    // The whole object is compared, so a name that is valid text must come without name_base64.
    EXPECT_EQ(listed[2], json({{"number", 3}, {"name", "two\nlines"}}));

    ProcessResult get = onReader({"get", "--json", "-o", out(), "1,3"});
    ASSERT_EQ(get.status, 0) << get.err;
    // Each transfer is told with the estimate of the time left after it (beside the results,
    // which come as each picture is in place).
    std::vector<json> got, transfers;
    // Transfers and results come mixed in one stream; sorting them apart lets each be checked in
    // its own order.
    for (const json& object : jsonLines(get.out)) {
        if (object.contains("transfer"))
            transfers.push_back(object["transfer"]);
        else
            got.push_back(object);
    }
    // Two pictures and the summary, which comes last.
    ASSERT_EQ(got.size(), 3u) << get.out;
    ASSERT_EQ(transfers.size(), 2u) << get.out;
    EXPECT_EQ(transfers[0]["number"], 1);
    EXPECT_EQ(transfers[0]["name"], "A.JPG");
    EXPECT_EQ(transfers[0]["bytes"], 400);
    EXPECT_GT(transfers[0]["seconds_left_estimate"].get<double>(), 0) << "picture 3 is to come";
    EXPECT_EQ(transfers[1]["number"], 3);
    EXPECT_EQ(transfers[1]["seconds_left_estimate"], 0.0) << "the last";
    EXPECT_EQ(
        got[0],
        json({{"number", 1}, {"name", "A.JPG"}, {"path", out() + "/A.JPG"}, {"outcome", "saved"}}));
    EXPECT_EQ(got[1]["outcome"], "saved");
    // The line break is dropped from the file name, while the name told in JSON keeps it.
    EXPECT_EQ(got[1]["path"], out() + "/twolines");
    const json& summary = got[2]["summary"];
    EXPECT_EQ(summary["saved"], 2);
    EXPECT_EQ(summary["already_there"], 0);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["not_tried"], 0);
    // Two pictures of 400 bytes each.
    EXPECT_EQ(summary["bytes"], 800);

    ProcessResult thumbs = onReader({"thumbs", "--json", "-o", out(), "1"});
    ASSERT_EQ(thumbs.status, 0) << thumbs.err;
    std::vector<json> made = jsonLines(thumbs.out);
    ASSERT_EQ(made.size(), 2u) << thumbs.out;
    EXPECT_EQ(made[0]["path"], out() + "/A-thumb.png");
    EXPECT_EQ(made[1],
              json({{"contact_sheet", out() + "/contact-sheet-1.png"}, {"outcome", "saved"}}));

    ProcessResult check = onReader({"check", "--json"});
    ASSERT_EQ(check.status, 0) << check.err;
    // Port and device are equal here because the reader is given by its path.
    EXPECT_EQ(json::parse(check.out), json({{"answered", true},
                                            {"bps", 115200},
                                            {"port", fReader->devicePath()},
                                            {"device", fReader->devicePath()}}));
}

TEST_F(ZorvImport, JsonOfInfoAndPorts) {
    ProcessResult info = zorv({"info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    json object = json::parse(info.out);
    // This and the version are fixed values, so a change of either in the program has to be made
    // here too.
    EXPECT_EQ(object["api_revision"], 2);
    EXPECT_EQ(object["version"], "1.0.0");
    EXPECT_EQ(object["supported_cameras"][0]["name"], "Sony Serial Memory Stick Reader (MSAC-SR1)");

    // The variable lists devices separated by colons. They are told in that order, and the first
    // one is named serial1.
    ProcessResult ports = zorv({"ports", "--json"}, {{"ZORV_SERIAL_PORTS", "/dev/ptmx:/dev/tty"}});
    ASSERT_EQ(ports.status, 0) << ports.err;
    std::vector<json> listed = jsonLines(ports.out);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "serial1");
    EXPECT_EQ(listed[0]["path"], "/dev/ptmx");
    EXPECT_EQ(listed[1]["path"], "/dev/tty");
}

}  // namespace
}  // namespace zorv::test

namespace zorv::test {
namespace {

// On a terminal (script(1) gives zorv one) the progress line is drawn, with escape sequences
// only where they are wanted.
TEST_F(ZorvImport, TheProgressLineHasNoEscapesForADumbTerminalOrNoColor) {
    if (!exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
    struct Case {
        Environment env;
        bool escapes;
    };
    // The first row wants escapes; each of the others has one reason against them, so a failure
    // tells which reason was not heeded.
    const Case cases[] = {
        {{{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}, true},
        {{{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}}, false},
        {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        ProcessOptions options;
        options.env = c.env;
        // HOME and the configuration folder lie in the test's own home, so the settings of whoever
        // runs the tests play no part.
        options.env.emplace("HOME", fHome.path());
        options.env.emplace("XDG_CONFIG_HOME", config());
        // A folder for each run, so that files of the run before cannot change what the next one
        // does.
        const std::string folder = out() + std::to_string(++run);
        // script runs the command on a terminal of its own: -q drops its own messages, -e passes
        // on the command's exit status, and /dev/null takes the record of the session. The command
        // goes through a shell, so the folder's path must hold no blanks.
        ProcessResult r = runProcess(
            {"/usr/bin/script", "-qec", zorvPath() + " demo -o " + folder, "/dev/null"}, options);
        ASSERT_EQ(r.status, 0) << r.out;
        // The carriage return goes back to the start of the line, which lets progress be redrawn
        // in place without escape sequences, so it is expected in all three runs.
        EXPECT_NE(r.out.find("\rThumbnail 1 of 5 (picture 1) ..."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\033') != std::string::npos, c.escapes) << run;
    }
}

}  // namespace
}  // namespace zorv::test
