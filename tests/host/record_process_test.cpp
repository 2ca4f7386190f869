// zorv get with the import record, as a process against the virtual reader: sticks whose
// pictures share names, files put in the folder by other means, --force, --dry-run, EXIF
// dates as file times and --into date folders, and what killed runs leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "record/fixtures.h"
#include "sim/virtual_reader.h"
#include "zorv_fixture.h"

namespace zorv::test {
namespace {

namespace fx = test::fixtures;

// A picture of the virtual reader: a scene of `seed`, with an EXIF date when given.
sim::Picture shot(const std::string& name, uint64_t seed, const char* date = nullptr,
                  int width = 320) {
    const fx::Image image = fx::scene(width, width * 3 / 4, seed);
    sim::Picture picture;
    picture.name = name;
    picture.data = fx::jpegWithExif(image, date ? fx::exifBlock({}, date) : fx::Bytes{});
    picture.thumbnail = sim::jpeg::thumbnail(image);
    return picture;
}

std::string bytesOf(const sim::Picture& picture) {
    return std::string(picture.data.begin(), picture.data.end());
}

class GetWithRecord : public ZorvUser {
protected:
    // A stick in the reader (a new reader each time, as after swapping the stick).
    void insert(std::vector<sim::Picture> pictures) {
        fReader.reset();
        sim::Options options;
        options.store.pictures = std::move(pictures);
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
    }
    // `zone`: TZ, the local time zone the run sees.
    ProcessResult get(std::vector<std::string> args, const std::string& zone = "UTC") {
        args.insert(args.begin(),
                    {"--port", fReader->devicePath(), "--speed", "115200", "get", "--out", out()});
        return zorv(args, {{"TZ", zone}});
    }
    std::string out() const { return fHome / "out"; }
    std::string at(const std::string& name) const { return out() + "/" + name; }
    std::vector<std::string> pictures() const {
        std::vector<std::string> names = Entries(out());
        names.erase(std::remove(names.begin(), names.end(), ".zorv-imported"), names.end());
        return names;
    }

    // The pictures the reader was asked to send since it was put in.
    int downloads() const {
        int count = 0;
        for (const sim::FrameLogEntry& entry : fReader->log())
            count += entry.note.rfind("command SelectDownload", 0) == 0;
        return count;
    }

    // The pictures whose thumbnail the reader was asked for since it was put in, in order.
    std::vector<int> thumbnailsAsked() const {
        std::vector<int> numbers;
        int selected = 0;
        for (const sim::FrameLogEntry& entry : fReader->log()) {
            if (entry.note.rfind("command SelectImage ", 0) == 0)
                selected = std::atoi(entry.note.c_str() + 20);
            if (entry.note.rfind("command NextThumbnailBlock 0:", 0) == 0)
                numbers.push_back(selected);
        }
        return numbers;
    }

    std::unique_ptr<sim::VirtualReader> fReader;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(GetWithRecord, AnotherStickWithTheSameNamesGetsNewNamesAndTheOldFilesStay) {
    const std::vector<sim::Picture> first = {shot("DSC00001.JPG", 1), shot("DSC00002.JPG", 2)};
    const std::vector<sim::Picture> second = {shot("DSC00001.JPG", 11), shot("DSC00002.JPG", 12)};
    insert(first);
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001.JPG") + "\n" + at("DSC00002.JPG") + "\n");

    insert(second);
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001-2.JPG") + "\n" + at("DSC00002-2.JPG") + "\n");
    EXPECT_TRUE(has(r.err, "zorv: saved picture 1 as " + at("DSC00001-2.JPG") +
                               " (another picture had the name " + at("DSC00001.JPG") + ")."))
        << r.err;
    EXPECT_TRUE(
        has(r.err, "Saved 0, already there 0, saved under a new name 2, failed 0, not tried 0;"))
        << r.err;
    for (size_t i = 0; i < 2; ++i) {
        const std::string stem = "DSC0000" + std::to_string(i + 1);
        EXPECT_EQ(readText(at(stem + ".JPG")), bytesOf(first[i])) << "the old file stays";
        EXPECT_EQ(readText(at(stem + "-2.JPG")), bytesOf(second[i]));
    }

    // Either stick again: every picture is told to be there, nothing is downloaded.
    for (const auto* stick : {&second, &first}) {
        insert(*stick);
        r = get({});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(has(
            r.err, "Saved 0, already there 2, saved under a new name 0, failed 0, not tried 0;"))
            << r.err;
        EXPECT_EQ(downloads(), 0);
    }
    EXPECT_EQ(pictures(), (std::vector<std::string>{"DSC00001-2.JPG", "DSC00001.JPG",
                                                    "DSC00002-2.JPG", "DSC00002.JPG"}));

    // --force still replaces, and the record learns the picture now under the name.
    insert(second);
    r = get({"--force", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001.JPG") + "\n");
    EXPECT_EQ(readText(at("DSC00001.JPG")), bytesOf(second[0]));
    insert(first);
    r = get({"1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001-3.JPG") + "\n") << "the first stick's picture is new again";
}

TEST_F(GetWithRecord, FilesPutThereByOtherMeansAreComparedByTheirExifThumbnail) {
    const std::vector<sim::Picture> stick = {shot("DSC00001.JPG", 1), shot("DSC00002.JPG", 2),
                                             shot("DSC00003.JPG", 3), shot("DSC00004.JPG", 4)};
    auto withExifThumbnail = [](uint64_t seed) {
        // Another encoding of the scene at another size, as a camera or editor writes it.
        const fx::Image image = fx::scene(320, 240, seed);
        const fx::Bytes thumb = sim::jpeg::encode(sim::jpeg::fit(image, 120, 90), 70);
        const fx::Bytes file = fx::jpegWithExif(image, fx::exifBlock(thumb, nullptr));
        return std::string(file.begin(), file.end());
    };
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    const std::string same = withExifThumbnail(1);   // the same picture
    const std::string other = withExifThumbnail(9);  // another picture
    const fx::Bytes plain = fx::jpegWithExif(fx::scene(320, 240, 8), {});
    const std::string noExif(plain.begin(), plain.end());  // cannot be told: kept beside
    writeText(at("DSC00001.JPG"), same);
    writeText(at("DSC00002.JPG"), other);
    writeText(at("DSC00003.JPG"), noExif);
    writeText(at("DSC00004.JPG"), bytesOf(stick[3]));  // no EXIF, but the very bytes

    insert(stick);
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00002-2.JPG") + "\n" + at("DSC00003-2.JPG") + "\n");
    EXPECT_TRUE(has(r.err, "skipped picture 1: " + at("DSC00001.JPG") + " already exists"));
    EXPECT_TRUE(has(r.err, "skipped picture 4: " + at("DSC00004.JPG") + " already exists"));
    EXPECT_EQ(downloads(), 3) << "picture 1 was not downloaded";
    EXPECT_EQ(readText(at("DSC00001.JPG")), same);
    EXPECT_EQ(readText(at("DSC00002.JPG")), other);
    EXPECT_EQ(readText(at("DSC00003.JPG")), noExif);
    EXPECT_EQ(readText(at("DSC00002-2.JPG")), bytesOf(stick[1]));
    EXPECT_EQ(readText(at("DSC00003-2.JPG")), bytesOf(stick[2]));

    // What was learnt is in the record: a second run downloads nothing.
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "already there 4,")) << r.err;
    EXPECT_EQ(downloads(), 3) << "none more";
}

// A camera writes a thumbnail into every picture, most likely the very one the reader sends:
// a first import takes the record's fingerprint from it and asks the reader for none. Where
// the file has none, or a damaged or huge one, the reader's comes after the download.
TEST_F(GetWithRecord, AFirstImportAsksNoThumbnailOfAPictureThatCarriesItsOwn) {
    auto camera = [](const std::string& name, uint64_t seed, const char* exifThumbnail) {
        const fx::Image image = fx::scene(320, 240, seed);
        sim::Picture picture;
        picture.name = name;
        picture.thumbnail = sim::jpeg::thumbnail(image);
        fx::Bytes own;
        if (std::string(exifThumbnail) == "the reader's")
            own = picture.thumbnail;
        else if (std::string(exifThumbnail) == "another encoding")
            own = sim::jpeg::encode(sim::jpeg::fit(image, 120, 90), 70);
        else if (std::string(exifThumbnail) == "damaged")
            own = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x13, 0x37};
        else if (std::string(exifThumbnail) == "huge")
            own = sim::jpeg::encode(fx::scene(2100, 16, seed), 50);
        picture.data =
            fx::jpegWithExif(image, own.empty() ? fx::Bytes{} : fx::exifBlock(own, nullptr));
        return picture;
    };
    const std::vector<sim::Picture> stick = {
        camera("DSC00001.JPG", 1, "the reader's"), camera("DSC00002.JPG", 2, "another encoding"),
        camera("DSC00003.JPG", 3, "none"), camera("DSC00004.JPG", 4, "damaged"),
        camera("DSC00005.JPG", 5, "huge")};
    insert(stick);
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Saved 5, already there 0,")) << r.err;
    EXPECT_EQ(thumbnailsAsked(), (std::vector<int>{3, 4, 5}));
    for (size_t i = 0; i < stick.size(); ++i)
        EXPECT_EQ(readText(at(stick[i].name)), bytesOf(stick[i]));
    const std::string record = readText(at(".zorv-imported"));
    EXPECT_EQ(record.rfind("zorv import record 2\n", 0), 0u) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), ':'), 2) << "two of the file's own";

    // Another picture under a taken name is still told apart from the file's fingerprint ...
    insert({camera("DSC00001.JPG", 11, "the reader's")});
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001-2.JPG") + "\n");

    // ... and the same stick again is all there, the other encoding too: nothing downloaded.
    // The record learns the reader's own fingerprints meanwhile.
    insert(stick);
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Saved 0, already there 5,")) << r.err;
    EXPECT_EQ(downloads(), 0);
    EXPECT_EQ(readText(at(".zorv-imported")).rfind("zorv import record 1\n", 0), 0u);
}

TEST_F(GetWithRecord, ADryRunDecidesAndWritesNothing) {
    insert({shot("DSC00001.JPG", 1)});
    ProcessResult r = get({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, at("DSC00001.JPG"))) << r.out;
    EXPECT_TRUE(has(r.err, "Dry run: would save 1, already there 0; nothing was written."))
        << r.err;
    EXPECT_FALSE(exists(out())) << "no folder made";

    ASSERT_EQ(get({}).status, 0);
    const std::string record = readText(at(".zorv-imported"));
    insert({shot("DSC00001.JPG", 1), shot("DSC00002.JPG", 2)});
    r = get({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "skipped picture 1")) << r.err;
    EXPECT_TRUE(has(r.out, at("DSC00002.JPG"))) << r.out;
    insert({shot("DSC00001.JPG", 5)});
    r = get({"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, at("DSC00001-2.JPG"))) << r.out;
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "DSC00001.JPG"}));
    EXPECT_EQ(readText(at(".zorv-imported")), record);
}

// A dry run fetches no picture, so it cannot know the date taken: it names the folders and
// the name the date gives instead of a path with the template in it.
TEST_F(GetWithRecord, ADryRunWithDatesSaysTheDateTakenDecides) {
    insert({shot("DSC00001.JPG", 1, "2024:07:14 09:30:05"), shot("DSC00002.JPG", 2)});
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--into", "%Y/%m"},
         ": into " + out() + "/%Y/%m by date taken as DSC0000{n}.JPG, or " + out() +
             "/DSC0000{n}.JPG without a date"},
        {{"--name", "%Y%m%d-%3n.jpg"},
         ": into " + out() +
             ", named %Y%m%d-%3n.jpg by date taken (by the time it arrives without a date)"},
        {{"--into", "%Y", "--name", "%d-%f"},
         ": into " + out() + "/%Y by date taken, named %d-%f by it, or into " + out() +
             " without a date"},
    };
    for (const auto& [args, told] : cases) {
        std::vector<std::string> run = args;
        run.push_back("--dry-run");
        ProcessResult r = get(run);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const char* n : {"1", "2"}) {
            std::string line = told;
            for (size_t at = line.find("{n}"); at != std::string::npos; at = line.find("{n}"))
                line.replace(at, 3, n);
            expected += std::string("Picture ") + n + " (DSC0000" + n + ".JPG)" + line + "\n";
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_TRUE(has(r.err, "Dry run: would save 2, already there 0; nothing was written."))
            << r.err;
        EXPECT_FALSE(exists(out()));
        EXPECT_EQ(downloads(), 0);
    }
}

// One rule for a free name: a name taken on the stick itself gets "-2" as one taken in the
// folder does. A folder an earlier zorv filled keeps its " (2)" files, which the record still
// finds, so they do not look new.
TEST_F(GetWithRecord, TwoPicturesOfOneNameOnOneStickTakeTheFoldersFreeName) {
    insert({shot("DSC00001.JPG", 1), shot("DSC00001.JPG", 2)});
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001.JPG") + "\n" + at("DSC00001-2.JPG") + "\n");

    ASSERT_EQ(rename(at("DSC00001-2.JPG").c_str(), at("DSC00001 (2).JPG").c_str()), 0);
    std::string record = readText(at(".zorv-imported"));
    const size_t entry = record.find("\tDSC00001-2.JPG\t");
    ASSERT_NE(entry, std::string::npos) << record;
    record.replace(entry, 16, "\tDSC00001%20(2).JPG\t");  // a blank is escaped
    writeText(at(".zorv-imported"), record);
    insert({shot("DSC00001.JPG", 1), shot("DSC00001.JPG", 2)});
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "skipped picture 2: " + at("DSC00001 (2).JPG") + " already exists"))
        << r.err;
    EXPECT_EQ(downloads(), 0);
    EXPECT_EQ(pictures(), (std::vector<std::string>{"DSC00001 (2).JPG", "DSC00001.JPG"}));
}

// On a terminal the progress line names the picture and its place in the run: get 2-3
// fetches picture 3 second.
TEST_F(GetWithRecord, TheProgressLineNamesThePictureAndItsPlaceInTheRun) {
    if (!exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
    insert({shot("DSC00001.JPG", 1), shot("DSC00002.JPG", 2), shot("DSC00003.JPG", 3)});
    ProcessOptions options;
    options.env = {{"HOME", fHome.path()}, {"XDG_CONFIG_HOME", config()}, {"TERM", "dumb"}};
    ProcessResult r = runProcess({"/usr/bin/script", "-qec",
                                  zorvPath() + " --port " + fReader->devicePath() +
                                      " --speed 115200 get -o " + out() + " 2-3",
                                  "/dev/null"},
                                 options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Picture 2 (DSC00002.JPG), 1 of 2 ...")) << r.out;
    EXPECT_TRUE(has(r.out, "Picture 3 (DSC00003.JPG), 2 of 2 ...")) << r.out;
}

TEST_F(GetWithRecord, ADamagedRecordIsKeptAsideAndOneOfAnotherZorvStopsTheImport) {
    const sim::Picture picture = shot("DSC00001.JPG", 1);
    insert({picture});
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    writeText(at(".zorv-imported"), "zorv import record 1\ngarbage\n");
    writeText(at("DSC00001.JPG"), bytesOf(picture));
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zorv: The import record " + at(".zorv-imported") + " is damaged"))
        << r.err;
    EXPECT_EQ(readText(at(".zorv-imported.damaged")), "zorv import record 1\ngarbage\n");
    EXPECT_TRUE(has(r.err, "skipped picture 1")) << "the same bytes: " << r.err;

    writeText(at(".zorv-imported"), "zorv import record 4\nwhatever a newer zorv writes\n");
    insert({shot("DSC00002.JPG", 2)});
    r = get({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(oneSentence(r.err));
    EXPECT_TRUE(has(r.err, "version 4")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(at("DSC00002.JPG")));
}

time_t modified(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

TEST_F(GetWithRecord, TheExifDateBecomesTheFileTimeAndIntoFilesByIt) {
    insert({shot("DSC00001.JPG", 1, "2024:07:14 09:30:05"), shot("DSC00002.JPG", 2),
            shot("DSC00003.JPG", 3, "2025:01:02 23:59:59")});
    ProcessResult r = get({"--into", "%Y/%m-%d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("2024/07-14/DSC00001.JPG") + "\n" + at("DSC00002.JPG") + "\n" +
                         at("2025/01-02/DSC00003.JPG") + "\n")
        << "a picture without a date stays in the top folder";
    // The camera's zone-less time is read as local time, here (TZ) UTC.
    EXPECT_EQ(modified(at("2024/07-14/DSC00001.JPG")), utc(2024, 7, 14, 9, 30, 5));
    EXPECT_EQ(modified(at("2025/01-02/DSC00003.JPG")), utc(2025, 1, 2, 23, 59, 59));
    EXPECT_GT(modified(at("DSC00002.JPG")), utc(2025, 6, 1, 0, 0, 0)) << "the time it came";
    EXPECT_TRUE(has(readText(at(".zorv-imported")), "\t2024/07-14/DSC00001.JPG\t"));

    // Known by the record wherever it was filed: a flat run does not import it again.
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "already there 3,")) << r.err;
}

// The camera's clock knows no zone: its time is the local time where the pictures come in,
// summer time included. The zone is a POSIX rule, so no zone data is needed: an hour ahead of
// UTC, two from the last Sunday of March (02:00 becomes 03:00) to the last of October.
TEST_F(GetWithRecord, TheExifDateIsLocalTimeInAZoneWithSummerTime) {
    struct Case {
        const char* name;
        const char* taken;
        time_t file;
    };
    const Case cases[] = {
        {"DSC00001.JPG", "2024:07:14 09:30:05", utc(2024, 7, 14, 7, 30, 5)},   // summer
        {"DSC00002.JPG", "2025:01:02 23:59:59", utc(2025, 1, 2, 22, 59, 59)},  // winter
        // Not on the clock that day; a camera not yet put forward was still an hour ahead.
        {"DSC00003.JPG", "2025:03:30 02:30:00", utc(2025, 3, 30, 1, 30, 0)},
    };
    std::vector<sim::Picture> stick;
    for (const Case& c : cases) stick.push_back(shot(c.name, stick.size() + 1, c.taken));
    insert(stick);
    ProcessResult r = get({}, "CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) EXPECT_EQ(modified(at(c.name)), c.file) << c.taken;
}

TEST_F(GetWithRecord, IntoTakesDateFieldsAndTextInsideTheFolderOnly) {
    insert({shot("DSC00001.JPG", 1, "2024:07:14 09:30:05")});
    const std::pair<const char*, const char*> good[] = {
        {"%Y/%m/%d", "2024/07/14"}, {"photos/%Y-%m", "photos/2024-07"}, {"y%Y", "y2024"}};
    for (const auto& [intoTemplate, folder] : good) {
        ProcessResult r = get({"--force", "--into", intoTemplate});
        EXPECT_EQ(r.status, 0) << intoTemplate << r.err;
        EXPECT_EQ(r.out, at(std::string(folder) + "/DSC00001.JPG") + "\n") << intoTemplate;
    }
    const uint64_t commands = fReader->stats().commands;
    const std::pair<const char*, const char*> refused[] = {
        {"/tmp/%Y", "absolute"},    {"../%Y", "\"..\""},     {"%Y/../..", "\"..\""},
        {"%Y//%m", "empty folder"}, {"%Y/", "empty folder"}, {"./%Y", "\"..\""},
        {".%Y", "hidden"},          {"%H", "%Y, %m and %d"}, {"%Y%", "%Y, %m and %d"},
        {"a\tb", "control"},
    };
    for (const auto& [intoTemplate, why] : refused) {
        ProcessResult r = get({"--into", intoTemplate});
        EXPECT_EQ(r.status, 2) << intoTemplate << r.err;
        EXPECT_TRUE(oneSentence(r.err)) << intoTemplate;
        EXPECT_TRUE(has(r.err, "--into")) << r.err;
        EXPECT_TRUE(has(r.err, why)) << intoTemplate << ": " << r.err;
    }
    EXPECT_EQ(fReader->stats().commands, commands) << "refused before the reader is asked";
}

// A staging folder as a run leaves it, its lock held by `holder` (-1: by nobody).
std::string stagingFolder(const std::string& out, const std::string& suffix, int* holder) {
    const std::string folder = out + "/.zorv-staging-" + suffix;
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeText(folder + "/Image 1", "half a picture");
    const int fd = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    if (holder != nullptr) {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
        *holder = fd;
    } else {
        close(fd);
    }
    return folder;
}

TEST_F(GetWithRecord, LeftoversOfKilledRunsGoButNotThoseOfALiveOne) {
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    stagingFolder(out(), "killed", nullptr);
    writeText(at(".zorv-imported.Ab12Cd"), "a record save that was cut off");
    writeText(at(".zorv-imported.damaged"), "kept for a look");
    insert({shot("DSC00001.JPG", 1)});
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", ".zorv-imported.damaged",
                                                        "DSC00001.JPG"}));

    int holder = -1;
    stagingFolder(out(), "alive", &holder);
    writeText(at(".zorv-imported.Ef34Gh"), "perhaps the live run's save");
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(at(".zorv-staging-alive/Image 1"))) << "a live run's folder stays";
    EXPECT_TRUE(exists(at(".zorv-imported.Ef34Gh")));
    close(holder);
}

// A bad shot thrown away after its import does not come back with the next import of the
// stick; --again fetches it; another picture under its name is still new.
TEST_F(GetWithRecord, APictureDeletedAfterItsImportIsNotFetchedAgain) {
    const std::vector<sim::Picture> stick = {shot("DSC00001.JPG", 1), shot("DSC00002.JPG", 2)};
    insert(stick);
    ProcessResult r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(unlink(at("DSC00001.JPG").c_str()), 0);

    insert(stick);
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "zorv: skipped picture 1: imported before as " + at("DSC00001.JPG") +
                               ", its file was deleted since (--again fetches it)."))
        << r.err;
    EXPECT_TRUE(
        has(r.err, "Saved 0, already there 2, saved under a new name 0, failed 0, not tried 0;"))
        << r.err;
    EXPECT_EQ(downloads(), 0);
    EXPECT_EQ(pictures(), std::vector<std::string>{"DSC00002.JPG"});

    // A dry run tells the same and --again fetches it.
    r = get({"--dry-run"});
    EXPECT_TRUE(has(r.err, "imported before as " + at("DSC00001.JPG"))) << r.err;
    r = get({"--again"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001.JPG") + "\n");
    EXPECT_EQ(readText(at("DSC00001.JPG")), bytesOf(stick[0]));
    EXPECT_EQ(downloads(), 1);

    // Deleted again, then a stick with another picture of that name: that one is new.
    ASSERT_EQ(unlink(at("DSC00001.JPG").c_str()), 0);
    const std::vector<sim::Picture> other = {shot("DSC00001.JPG", 31)};
    insert(other);
    r = get({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("DSC00001.JPG") + "\n");
    EXPECT_EQ(readText(at("DSC00001.JPG")), bytesOf(other[0]));
}

// Names from a template: the date taken and a sequence that goes on in the next import, in
// date folders too; the record still knows each picture under its new name.
TEST_F(GetWithRecord, NamesFromATemplateTakeTheDateAndASequenceThatGoesOn) {
    const std::vector<sim::Picture> stick = {shot("DSC00001.JPG", 1, "2026:07:14 23:59:59"),
                                             shot("DSC00002.JPG", 2),
                                             shot("DSC00003.JPG", 3, "2026:07:15 00:00:01")};
    insert(stick);
    ProcessResult r = get({"--name", "%Y%m%d-%H%M%S-%3n", "--into", "%Y"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string undated = lines(r.out).at(1);
    EXPECT_EQ(r.out, at("2026/20260714-235959-001.JPG") + "\n" + undated + "\n" +
                         at("2026/20260715-000001-003.JPG") + "\n");
    EXPECT_TRUE(has(undated, "-002.JPG")) << undated;
    EXPECT_EQ(undated.find('/', out().size() + 1), std::string::npos) << "in the top folder";
    EXPECT_TRUE(has(r.err, "picture 2 has no date taken; its name takes the time it arrived"))
        << r.err;
    EXPECT_EQ(readText(at("2026/20260714-235959-001.JPG")), bytesOf(stick[0]));

    // The next stick goes on from the record's number; the first one is known as it is.
    insert({shot("DSC00004.JPG", 4, "2026:07:16 08:00:00")});
    r = get({"--name", "%Y%m%d-%H%M%S-%3n", "--into", "%Y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("2026/20260716-080000-004.JPG") + "\n");
    insert({shot("DSC00001.JPG", 1, "2026:07:14 23:59:59")});
    r = get({"--name", "%Y%m%d-%H%M%S-%3n", "--into", "%Y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(downloads(), 0);
}

// Two sticks whose pictures share names and seconds: a name the template gives twice is kept
// beside the first, nothing is lost, and neither stick is fetched again.
TEST_F(GetWithRecord, NamesFromATemplateNeverLoseAPictureOfAnotherStick) {
    const std::vector<sim::Picture> first = {shot("DSC00001.JPG", 1, "2026:07:14 10:00:00")};
    const std::vector<sim::Picture> second = {shot("DSC00001.JPG", 11, "2026:07:14 10:00:00")};
    insert(first);
    ASSERT_EQ(get({"--name", "%Y%m%d-%H%M%S_%f"}).status, 0);
    insert(second);
    ProcessResult r = get({"--name", "%Y%m%d-%H%M%S_%f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("20260714-100000_DSC00001-2.JPG") + "\n");
    EXPECT_EQ(readText(at("20260714-100000_DSC00001.JPG")), bytesOf(first[0]));
    EXPECT_EQ(readText(at("20260714-100000_DSC00001-2.JPG")), bytesOf(second[0]));
    for (const auto* stick : {&first, &second}) {
        insert(*stick);
        r = get({"--name", "%Y%m%d-%H%M%S_%f"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(downloads(), 0);
    }
}

TEST_F(GetWithRecord, AWrongNameTemplateIsRefusedBeforeAnythingIsFetched) {
    insert({shot("DSC00001.JPG", 1, "2026:07:14 10:00:00")});
    const struct {
        std::string name;
        const char* sentence;
    } cases[] = {
        {"%Y/%m-%n", "a file name cannot hold a \"/\""},
        {".%Y%n", "would be a hidden file"},
        {"%Y\x01%n", "a control character"},
        {"%q%n", "%q is not a field of a name template"},
        {"%Y%", "ends in the middle of a field"},
        {"IMG", "the template has no field"},
        {std::string(240, 'x') + "%n", "longer than a file name can be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = get({"--name", c.name});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(oneSentence(r.err));
        EXPECT_TRUE(has(r.err, c.sentence)) << r.err;
        EXPECT_EQ(fReader->log().size(), 0u) << "the reader was asked";
        EXPECT_FALSE(exists(out()));
    }
}

}  // namespace
}  // namespace zorv::test
