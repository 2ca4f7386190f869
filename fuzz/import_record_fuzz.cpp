// The import record's parser on arbitrary files: what it accepts it writes back as the same
// bytes, what it refuses it names, and an import never loses the file (a damaged record is
// kept aside whole, a record of another version is left alone).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "record/decision.h"
#include "record/import_record.h"
#include "record/record_text.h"

namespace {

using namespace zorv::record;

const std::string& Folder() {
    static const std::string folder = zorv::fuzz::tempSubdir("import_record");
    return folder;
}

void checkParsed(const std::string& text, const ParsedRecord& parsed) {
    switch (parsed.status) {
        case ParsedRecord::Status::Ok: {
            FUZZ_CHECK(formatRecord(parsed.entries, parsed.nextSequence) == text);
            ImportRecord record;
            FUZZ_CHECK(record.fromText(text));
            FUZZ_CHECK(record.entries() == parsed.entries);
            for (const RecordEntry& entry : parsed.entries) {
                FUZZ_CHECK(validRecordFileName(entry.fileName));
                FUZZ_CHECK(entry.readerName.size() <= kMaxReaderNameBytes);
                FUZZ_CHECK(record.findFile(entry.fileName) != nullptr &&
                           *record.findFile(entry.fileName) == entry);
                // Each picture is the one in its own file, or cannot be told.
                PictureFacts facts;
                facts.readerName = entry.readerName;
                facts.wantedName = entry.fileName;
                facts.wantedExists = true;
                facts.thumbnail = entry.thumbnail;
                facts.thumbnailFromFile = entry.thumbnailFromFile;
                const Decision decision = decide(facts, record, nullptr);
                if (entry.thumbnail)
                    FUZZ_CHECK(decision.outcome == Outcome::AlreadyThere &&
                               decision.existingFile == entry.fileName);
                else
                    FUZZ_CHECK(decision.outcome == Outcome::KeepBoth);
            }
            break;
        }
        case ParsedRecord::Status::Damaged:
            FUZZ_CHECK(parsed.line >= 1 && !parsed.problem.empty() && parsed.entries.empty());
            break;
        case ParsedRecord::Status::UnknownVersion:
            FUZZ_CHECK(parsed.version != kRecordVersion &&
                       parsed.version != kRecordVersionWithFileFingerprints &&
                       parsed.entries.empty());
            FUZZ_CHECK(text.compare(0, 19, "zorv import record ") == 0);
            break;
    }
}

void checkOnDisk(const zorv::fuzz::Bytes& input, const ParsedRecord& parsed) {
    const std::string& folder = Folder();
    const std::string path = folder + "/" + kRecordFileName;
    zorv::fuzz::clearDir(folder);
    FUZZ_CHECK(zorv::fuzz::writeWholeFile(path, input));

    ImportRecord record;
    const LoadResult loaded = loadRecord(folder, &record);
    const OpenResult opened = openRecord(folder, &record);
    zorv::fuzz::Bytes kept;
    switch (parsed.status) {
        case ParsedRecord::Status::Ok:
            FUZZ_CHECK(loaded.status == LoadStatus::Loaded && opened.usable);
            FUZZ_CHECK(record.entries() == parsed.entries);
            break;
        case ParsedRecord::Status::UnknownVersion:
            FUZZ_CHECK(loaded.status == LoadStatus::UnknownVersion && !opened.usable);
            FUZZ_CHECK(zorv::fuzz::readWholeFile(path, &kept) && kept == input);
            return;
        case ParsedRecord::Status::Damaged:
            FUZZ_CHECK(loaded.status == LoadStatus::Damaged && opened.usable);
            FUZZ_CHECK(record.empty() && !zorv::fuzz::exists(path));
            FUZZ_CHECK(opened.asidePath == path + ".damaged");
            FUZZ_CHECK(zorv::fuzz::readWholeFile(opened.asidePath, &kept) && kept == input);
            break;
    }
    FUZZ_CHECK(!loaded.message.empty() == (parsed.status != ParsedRecord::Status::Ok));

    // What an import saves loads back the same, and leaves no temporary file.
    std::string error;
    FUZZ_CHECK(saveRecord(folder, record, &error));
    ImportRecord again;
    FUZZ_CHECK(loadRecord(folder, &again).status == LoadStatus::Loaded);
    FUZZ_CHECK(again.entries() == record.entries());
    std::vector<std::string> expected = {kRecordFileName};
    if (parsed.status == ParsedRecord::Status::Damaged)
        expected.push_back(std::string(kRecordFileName) + ".damaged");
    FUZZ_CHECK(zorv::fuzz::listDir(folder) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ParsedRecord parsed = parseRecord(text);
    FUZZ_TRACE("status %d, %zu entries, line %zu: %s\n", static_cast<int>(parsed.status),
               parsed.entries.size(), parsed.line, parsed.problem.c_str());
    checkParsed(text, parsed);

    // A name field on its own: one spelling per name.
    std::string name;
    if (decodeName(text, &name)) FUZZ_CHECK(encodeName(name) == text);
    FUZZ_CHECK(decodeName(encodeName(text), &name) && name == text);

    // The files are the slow part, and their paths follow from the parse's outcome alone: one
    // input in eight (always the same ones) goes through them.
    if (zorv::fuzz::sampled(data, size, 8) || parsed.status == ParsedRecord::Status::Ok)
        checkOnDisk(zorv::fuzz::Bytes(data, data + size), parsed);
    return 0;
}
