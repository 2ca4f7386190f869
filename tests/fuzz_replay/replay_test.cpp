// Replays the fuzz targets' seeds and kept findings: one test per input, so that a broken
// invariant (the target aborts) or a sanitizer report names the file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_files.h"

extern "C" int frame_receiver_FuzzOne(const uint8_t* data, size_t size);
extern "C" int settings_store_FuzzOne(const uint8_t* data, size_t size);
extern "C" int thumbnail_decoder_FuzzOne(const uint8_t* data, size_t size);
extern "C" int picture_replies_FuzzOne(const uint8_t* data, size_t size);
extern "C" int import_record_FuzzOne(const uint8_t* data, size_t size);

namespace zorv::test {
namespace {

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"frame_receiver", frame_receiver_FuzzOne},       {"settings_store", settings_store_FuzzOne},
    {"thumbnail_decoder", thumbnail_decoder_FuzzOne}, {"picture_replies", picture_replies_FuzzOne},
    {"import_record", import_record_FuzzOne},
};

struct Input {
    const Target* target;
    std::string kind;  // "corpus" or "crashes"
    std::string file;
};

// How a failing case names its input.
void PrintTo(const Input& input, std::ostream* out) {
    *out << input.kind << "/" << input.target->name << "/" << input.file;
}

std::string Folder(const Target& target, const std::string& kind) {
    return std::string(ZORV_FUZZ_DIR) + "/" + kind + "/" + target.name;
}

std::vector<Input> allInputs() {
    std::vector<Input> inputs;
    for (const Target& target : kTargets)
        for (const char* kind : {"corpus", "crashes"})
            for (const std::string& file : zorv::fuzz::listDir(Folder(target, kind)))
                inputs.push_back({&target, kind, file});
    return inputs;
}

std::string testName(const testing::TestParamInfo<Input>& info) {
    std::string name =
        std::string(info.param.target->name) + "_" + info.param.kind + "_" + info.param.file;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class FuzzReplay : public testing::TestWithParam<Input> {};

TEST_P(FuzzReplay, RunsClean) {
    const Input& input = GetParam();
    zorv::fuzz::Bytes bytes;
    ASSERT_TRUE(
        zorv::fuzz::readWholeFile(Folder(*input.target, input.kind) + "/" + input.file, &bytes));
    // The target aborts on a broken invariant; returning is passing.
    EXPECT_EQ(input.target->run(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, testing::ValuesIn(allInputs()), testName);

// A missing or misnamed corpus folder would otherwise replay nothing and pass.
TEST(FuzzCorpus, EveryTargetHasSeeds) {
    for (const Target& target : kTargets)
        EXPECT_FALSE(zorv::fuzz::listDir(Folder(target, "corpus")).empty()) << target.name;
}

}  // namespace
}  // namespace zorv::test
