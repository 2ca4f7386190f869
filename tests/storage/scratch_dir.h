// A fresh directory per test, with XDG_CONFIG_HOME pointed into it, so nothing touches the
// user's real settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

// Test fixture that creates its folder in SetUp and deletes it in TearDown. A subclass that
// overrides either has to call this one too, or root stays empty or the environment stays changed.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        config = root / "config";
        std::filesystem::create_directory(config);
        // Copied before setenv can invalidate the pointer. An empty optional means the variable
        // was not set, which differs from set but empty.
        if (const char* old = getenv("XDG_CONFIG_HOME")) oldConfig = old;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }

    void TearDown() override {
        if (oldConfig)
            setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // Errors go into this code instead of being thrown, so cleaning up can't fail a test.
        std::error_code ignored;
        // A test may have taken permissions away from root, and without them its entries could not
        // be deleted.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    // A file that can't be opened reads as an empty string.
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Names in a directory, sorted, so a test can see that no stray file was left.
    static std::string Listing(const std::filesystem::path& directory) {
        std::string names;
        std::set<std::string> sorted;
        // The iterator promises no order, so the set sorts the names; files b and a give "a|b|".
        for (const auto& item : std::filesystem::directory_iterator(directory))
            sorted.insert(item.path().filename().string());
        for (const std::string& name : sorted) names += name + "|";
        return names;
    }

    std::filesystem::path root;
    std::filesystem::path config;
    std::optional<std::string> oldConfig;
};
