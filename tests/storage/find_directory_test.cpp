/*
 * Checks where find_directory places the user's settings folder and what it does when that folder
 * is missing or blocked. The tests steer it through the environment: an absolute XDG_CONFIG_HOME
 * comes first, then .config under HOME, then .config under the home folder in the password
 * database. The variables have to be set before the call. On the failures checked here for a
 * missing or blocked folder, the caller's path stays as it was.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "storage/FindDirectory.h"
#include "support/config_home_test.h"

namespace {

// Also puts HOME back after the test.
class FindDirectory : public zorv::test::ConfigHomeTest {
protected:
    zorv::test::ScopedEnv fHome{"HOME"};
};

TEST_F(FindDirectory, UsesAnAbsoluteXdgConfigHome) {
    BPath path;
    ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), config.string());
    // The fourth argument must be null; passing any object there is refused.
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, false, &path), B_BAD_VALUE);
    EXPECT_EQ(find_directory(static_cast<directory_which>(1000), &path), B_BAD_VALUE);
}

TEST_F(FindDirectory, FallsBackToHomeConfig) {
    std::filesystem::create_directories(root / "home" / ".config");
    setenv("HOME", (root / "home").c_str(), 1);
    // An empty or relative value counts as if the variable were not set.
    for (const char* xdg : {"", "relative/dir"}) {
        SCOPED_TRACE(xdg);
        setenv("XDG_CONFIG_HOME", xdg, 1);
        BPath path;
        ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), B_OK);
        EXPECT_EQ(std::string(path.Path()), (root / "home" / ".config").string());
    }
}

TEST_F(FindDirectory, WithoutHomeAsksThePasswordDatabase) {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    struct passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    // getpwuid may reuse its buffer on a later call, so the name is copied before find_directory
    // can ask the database itself.
    std::string expected = std::string(user->pw_dir) + "/.config";
    BPath path;
    status_t status = find_directory(B_USER_SETTINGS_DIRECTORY, &path);
    struct stat info;
    // The answer depends on the account that runs the test, so the expectation follows what is
    // really on disk.
    if (stat(expected.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        ASSERT_EQ(status, B_OK);
        EXPECT_EQ(std::string(path.Path()), expected);
    } else {
        EXPECT_NE(status, B_OK);
    }
}

TEST_F(FindDirectory, MissingIsFoundOnlyWhenCreated) {
    std::filesystem::path wanted = root / "a" / "b";
    setenv("XDG_CONFIG_HOME", wanted.c_str(), 1);
    BPath path("/untouched");
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, false), B_ENTRY_NOT_FOUND);
    EXPECT_STREQ(path.Path(), "/untouched");
    EXPECT_FALSE(std::filesystem::exists(root / "a"));

    // With an empty umask the 0700 checked below must come from find_directory itself and not from
    // the caller's mask.
    mode_t old = umask(0);
    status_t status = find_directory(B_USER_SETTINGS_DIRECTORY, &path, true);
    umask(old);
    ASSERT_EQ(status, B_OK);
    EXPECT_EQ(std::string(path.Path()), wanted.string());
    // Both levels were missing, so the parent has to be as private as the folder asked for.
    for (const auto& made : {root / "a", wanted}) {
        struct stat info;
        ASSERT_EQ(stat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    // Found now without creating.
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, false), B_OK);
}

TEST_F(FindDirectory, AFileInTheWayIsNotADirectory) {
    Write(root / "file", "x");
    // The second place has a plain file as its parent, so creating folders can't help there
    // either.
    for (const auto& place : {root / "file", root / "file" / "below"}) {
        SCOPED_TRACE(place);
        setenv("XDG_CONFIG_HOME", place.c_str(), 1);
        BPath path;
        EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_NOT_A_DIRECTORY);
        EXPECT_EQ(path.Path(), nullptr);
    }
}

}  // namespace
