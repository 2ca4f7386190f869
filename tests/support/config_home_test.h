// A fixture for tests of what reads and writes the settings: a fresh folder per test, with
// XDG_CONFIG_HOME pointed at its config/ folder, so nothing touches the user's own settings.
// The old value comes back after the test, also when the test pointed it elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {

class ConfigHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fScratch = std::make_unique<ScratchDir>("zorv-config");
        root = fScratch->path();
        config = fScratch->makeFolder("config");
        fConfigHome.emplace("XDG_CONFIG_HOME", config.string());
    }

    void TearDown() override {
        fConfigHome.reset();
        fScratch.reset();
    }

    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        ASSERT_TRUE(writeText(path.string(), bytes)) << path;
    }

    static std::string Read(const std::filesystem::path& path) { return readText(path.string()); }

    // Names in a folder, sorted, each followed by "|", so a test can see that no stray file
    // was left.
    static std::string Listing(const std::filesystem::path& directory) {
        std::string names;
        for (const std::string& name : Entries(directory.string())) names += name + "|";
        return names;
    }

    std::filesystem::path root;
    std::filesystem::path config;

private:
    std::unique_ptr<ScratchDir> fScratch;
    std::optional<ScopedEnv> fConfigHome;
};

}  // namespace zorv::test
