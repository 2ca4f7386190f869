// A fixture for tests of what reads and writes the settings: a fresh folder per test, with
// XDG_CONFIG_HOME pointed at its config/ folder, so nothing touches the user's own settings.
// The old value comes back after the test, also when the test pointed it elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "support/scratch_dir.h"

namespace zorv::test {

class ConfigHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fScratch = std::make_unique<ScratchDir>("zorv-config");
        root = fScratch->path();
        config = fScratch->MakeFolder("config");
        fConfigHome.emplace("XDG_CONFIG_HOME", config.string());
    }

    void TearDown() override {
        fConfigHome.reset();
        fScratch.reset();
    }

    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Names in a folder, sorted, each followed by "|", so a test can see that no stray file
    // was left.
    static std::string Listing(const std::filesystem::path& directory) {
        std::set<std::string> sorted;
        for (const auto& item : std::filesystem::directory_iterator(directory))
            sorted.insert(item.path().filename().string());
        std::string names;
        for (const std::string& name : sorted) names += name + "|";
        return names;
    }

    std::filesystem::path root;
    std::filesystem::path config;

private:
    std::unique_ptr<ScratchDir> fScratch;
    std::optional<ScopedEnv> fConfigHome;
};

}  // namespace zorv::test
