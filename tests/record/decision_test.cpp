// The per-picture decision as a table of cases, and the names a picture may take instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "record/decision.h"
#include "record/fingerprint.h"

namespace zorv::test {

using namespace zorv::record;
namespace {

const Fingerprint kA = fixtures::print(10, 3);
const Fingerprint kB = fixtures::print(200, -3);                          // another picture
// Exactly at the bound, which still counts as the same picture. kA3 is one step past it and does
// not, unless the wider EXIF bound applies.
const Fingerprint kA1 = fixtures::nudged(kA, kSameRecordedDistance);      // a decoder's rounding
const Fingerprint kA3 = fixtures::nudged(kA, kSameRecordedDistance + 1);  // an EXIF thumbnail

const char* const kWanted = "DSC00001.JPG";
const char* const kEarlier = "DSC00001-2.JPG";  // a new name of an earlier run
const std::optional<Fingerprint> kNone;

// What the record knows about the wanted file.
enum class Known { No, WithoutFingerprint, WithFingerprint };

struct Case {
    const char* what;
    bool force;
    // Only the wanted file's presence is handed to decide(); a file under kEarlier is known to it
    // through the record alone.
    bool wantedExists;
    Known known;
    std::optional<Fingerprint> recorded;  // the wanted file's, with WithFingerprint
    std::optional<Fingerprint> earlier;   // an entry of the same reader name under kEarlier
    std::optional<Fingerprint> thumbnail;
    std::optional<Fingerprint> exif;
    Outcome outcome;
    const char* existingFile;  // with AlreadyThere
    // Whether the EXIF callback must be called, and then exactly once; the other rows expect no
    // call.
    bool asksExif;
};

// In these rows EXIF is asked for only when the file exists, the record does not know it and the
// reader gave a thumbnail. An existing file that cannot be compared gives KeepBoth. An entry for
// the wanted name counts only while that file exists, hence New for the one gone but still
// recorded. Force replaces an existing file, and with nothing there it gives New even though the
// entry under kEarlier matches.
const Case kCases[] = {
    {"nothing there", false, false, Known::No, kNone, kNone, kA, kA, Outcome::New, "", false},
    {"no thumbnail, nothing there", false, false, Known::No, kNone, kNone, kNone, kNone,
     Outcome::New, "", false},
    {"recorded, same thumbnail", false, true, Known::WithFingerprint, kA, kNone, kA, kNone,
     Outcome::AlreadyThere, kWanted, false},
    {"recorded, a bit of rounding", false, true, Known::WithFingerprint, kA, kNone, kA1, kNone,
     Outcome::AlreadyThere, kWanted, false},
    {"recorded, too far for the reader's own thumbnail", false, true, Known::WithFingerprint, kA,
     kNone, kA3, kNone, Outcome::NewName, "", false},
    {"recorded, another picture (counter reset)", false, true, Known::WithFingerprint, kA, kNone,
     kB, kB, Outcome::NewName, "", false},
    {"recorded, no thumbnail now", false, true, Known::WithFingerprint, kA, kNone, kNone, kA,
     Outcome::KeepBoth, "", false},
    {"recorded without fingerprint", false, true, Known::WithoutFingerprint, kNone, kNone, kA, kA,
     Outcome::KeepBoth, "", false},
    {"saved under a new name last time", false, true, Known::WithFingerprint, kB, kA, kA, kNone,
     Outcome::AlreadyThere, kEarlier, false},
    {"wanted file deleted, picture under a new name", false, false, Known::No, kNone, kA, kA, kNone,
     Outcome::AlreadyThere, kEarlier, false},
    {"wanted file deleted, another picture under a new name", false, false, Known::No, kNone, kB,
     kA, kNone, Outcome::New, "", false},
    {"wanted file gone but still recorded", false, false, Known::WithFingerprint, kA, kNone, kA,
     kNone, Outcome::New, "", false},
    {"unknown file, same EXIF thumbnail", false, true, Known::No, kNone, kNone, kA, kA3,
     Outcome::AlreadyThere, kWanted, true},
    {"unknown file, another EXIF thumbnail", false, true, Known::No, kNone, kNone, kA, kB,
     Outcome::NewName, "", true},
    {"unknown file without EXIF thumbnail", false, true, Known::No, kNone, kNone, kA, kNone,
     Outcome::KeepBoth, "", true},
    {"unknown file, no thumbnail from the reader", false, true, Known::No, kNone, kNone, kNone, kA,
     Outcome::KeepBoth, "", false},
    {"--force over a file", true, true, Known::WithFingerprint, kA, kNone, kA, kA, Outcome::Replace,
     "", false},
    {"--force, nothing there", true, false, Known::No, kNone, kA, kA, kA, Outcome::New, "", false},
};

// Leaves thumbnailFromFile at its default; a test that needs the flag sets it afterwards.
RecordEntry Entry(const std::string& reader, const std::string& file,
                  std::optional<Fingerprint> thumbnail) {
    RecordEntry entry;
    entry.readerName = reader;
    entry.fileName = file;
    entry.thumbnail = thumbnail;
    return entry;
}

TEST(decide, TableOfCases) {
    for (const Case& c : kCases) {
        ImportRecord record;
        // This entry has the fingerprint kA but another reader name. A search by fingerprint alone
        // would find it and turn the New rows with thumbnail kA into AlreadyThere.
        ASSERT_TRUE(record.put(Entry("DSC00009.JPG", "DSC00009.JPG", kA)));  // never in the way
        if (c.known != Known::No) {
            // In the WithoutFingerprint row c.recorded is empty, so the same call makes an entry
            // that knows only the names.
            ASSERT_TRUE(record.put(Entry(kWanted, kWanted, c.recorded)));
        }
        if (c.earlier) {
            // Same reader name, another file name: the record has to hold this entry beside the
            // wanted file's, not in place of it.
            ASSERT_TRUE(record.put(Entry(kWanted, kEarlier, c.earlier)));
        }
        PictureFacts facts;
        facts.readerName = kWanted;
        facts.wantedName = kWanted;
        facts.wantedExists = c.wantedExists;
        facts.thumbnail = c.thumbnail;
        facts.force = c.force;
        int asked = 0;
        const Decision decision = decide(facts, record, [&] {
            ++asked;
            return c.exif;
        });
        EXPECT_EQ(decision.outcome, c.outcome) << c.what;
        EXPECT_EQ(decision.existingFile, c.existingFile) << c.what;
        EXPECT_EQ(asked, c.asksExif ? 1 : 0) << c.what;
    }
}

// A fingerprint recorded from a file's own EXIF thumbnail (the first import took it from the
// picture it had just downloaded) may be another encoding than the reader's thumbnail: it is
// compared with the EXIF bound, and still tells another picture apart.
TEST(decide, AFilesOwnThumbnailIsComparedWithTheExifBound) {
    // One step past the EXIF bound, so even the wider comparison must tell it apart.
    const Fingerprint kFar = fixtures::nudged(kA, kSameExifDistance + 1);
    const struct {
        const char* what;
        // Either flag is enough for the EXIF bound to apply. With both false the narrower one
        // holds, and kA3, one step beyond it, counts as another picture.
        bool recordedFromFile;
        bool nowFromFile;
        Fingerprint now;
        const char* file;  // where the record has it
        Outcome outcome;
    } cases[] = {
        {"recorded from the file, the reader's now", true, false, kA3, kWanted,
         Outcome::AlreadyThere},
        {"recorded from the reader, the file's now", false, true, kA3, kWanted,
         Outcome::AlreadyThere},
        {"both from the reader", false, false, kA3, kWanted, Outcome::NewName},
        {"recorded from the file, beyond the EXIF bound", true, false, kFar, kWanted,
         Outcome::NewName},
        {"recorded from the file, another picture", true, false, kB, kWanted, Outcome::NewName},
        {"under a new name, recorded from the file", true, false, kA3, kEarlier,
         Outcome::AlreadyThere},
    };
    for (const auto& c : cases) {
        ImportRecord record;
        RecordEntry entry = Entry(kWanted, c.file, kA);
        entry.thumbnailFromFile = c.recordedFromFile;
        ASSERT_TRUE(record.put(entry));
        // Gives the wanted file a different picture, so decide() must pass over it and find the
        // match under kEarlier. Without this entry the existing file would be unknown to the
        // record.
        if (std::string(c.file) != kWanted) {
            ASSERT_TRUE(record.put(Entry(kWanted, kWanted, kB)));
        }
        PictureFacts facts;
        facts.readerName = facts.wantedName = kWanted;
        facts.wantedExists = true;
        facts.thumbnail = c.now;
        facts.thumbnailFromFile = c.nowFromFile;
        // No callback is needed, because in each row the record has a fingerprint for the wanted
        // file.
        const Decision decision = decide(facts, record, nullptr);
        EXPECT_EQ(decision.outcome, c.outcome) << c.what;
        if (c.outcome == Outcome::AlreadyThere) {
            EXPECT_EQ(decision.existingFile, c.file) << c.what;
        }
    }
}

TEST(decide, NoExifReaderMeansNoFingerprint) {
    PictureFacts facts;
    facts.readerName = facts.wantedName = kWanted;
    facts.wantedExists = true;
    facts.thumbnail = kA;
    // An existing file unknown to the record, with a thumbnail at hand, is where EXIF would be
    // asked for. An empty callback must end like a file without an EXIF thumbnail.
    EXPECT_EQ(decide(facts, ImportRecord(), nullptr).outcome, Outcome::KeepBoth);
}

TEST(numberedName, BeforeTheExtensionWithinTheLimit) {
    // 251 bytes and ".JPG" make 255, so "-2" has no room and the stem gives up two bytes: 249 + 2
    // + 4 = 255. In the accented row 250 + 3 + 4 = 257, so the stem shrinks to 248 bytes, 124
    // whole two-byte characters.
    const std::string longStem(251, 'a');
    std::string accents;
    while (accents.size() < 260) accents += "\xc3\xa9";
    // Only the last dot in the last path part starts an extension, and not when it leads the name.
    // So ".hidden" and "a.b/c" get the number at the end, and "x.tar.gz" before ".gz".
    const struct {
        std::string wanted;
        int number;
        std::string expected;
    } cases[] = {
        {"DSC00001.JPG", 2, "DSC00001-2.JPG"},
        {"2026/12/DSC00001.JPG", 13, "2026/12/DSC00001-13.JPG"},
        {"README", 2, "README-2"},
        {".hidden", 2, ".hidden-2"},
        {"a.b/c", 2, "a.b/c-2"},
        {"x.tar.gz", 3, "x.tar-3.gz"},
        {longStem + ".JPG", 2, std::string(249, 'a') + "-2.JPG"},
        {"d/" + accents.substr(0, 250) + ".JPG", 10,
         "d/" + accents.substr(0, 248) + "-10.JPG"},  // not inside a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberedName(c.wanted, c.number), c.expected) << c.wanted;
        const std::string name = numberedName(c.wanted, c.number);
        // The limit is in bytes and holds for the last path part alone, so the folders in front
        // are taken off before measuring.
        EXPECT_LE(name.size() - (name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1),
                  kMaxNamePartBytes);
    }
}

TEST(freeNameCandidates, SkipsWhatIsTakenOnDiskOrInTheRecord) {
    fixtures::ScratchDir folder;
    fixtures::writeText(folder / "DSC00001.JPG", "x");
    fixtures::writeText(folder / "DSC00001-2.JPG", "x");
    // The link's target does not exist. A check that follows links would see nothing there and
    // offer a name that is taken.
    ASSERT_EQ(symlink("nowhere", (folder / "DSC00001-5.JPG").c_str()), 0);
    ImportRecord record;
    // This name is in the record but not on disk, so only the look into the record can rule it
    // out.
    ASSERT_TRUE(record.put(Entry("r", "DSC00001-4.JPG", kNone)));
    // Numbering starts at 2. With 2 and 5 taken on disk and 4 in the record, the first three left
    // are 3, 6 and 7.
    EXPECT_EQ(freeNameCandidates(folder.path(), "DSC00001.JPG", record, 3),
              (std::vector<std::string>{"DSC00001-3.JPG", "DSC00001-6.JPG", "DSC00001-7.JPG"}));
    // Candidates only: placing one is a no-replace rename that may still find it taken.
    EXPECT_EQ(freeNameCandidates(folder.path(), "2026/DSC00001.JPG", record, 1),
              std::vector<std::string>{"2026/DSC00001-2.JPG"});
}

}  // namespace
}  // namespace zorv::test
