// zorv run as a new user would: a home and settings folder of its own, nothing else set up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_interface/host_contract.h"
#include "sim/virtual_reader.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace zorv::test {

class ZorvUser : public ::testing::Test {
protected:
    ProcessResult zorv(std::vector<std::string> args, Environment env = {}) {
        args.insert(args.begin(), zorvPath());
        env.emplace("HOME", fHome.path());
        env.emplace("XDG_CONFIG_HOME", config());
        // The sentences compared are the English ones, whatever language the user has.
        for (const char* language : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.emplace(language, std::nullopt);
        ProcessOptions options;
        options.env = std::move(env);
        return runProcess(args, options);
    }
    std::string config() const { return fHome / "config"; }
    std::string settingsFile() const { return config() + "/" ZORV_SETTINGS_FILE; }

    ScratchDir fHome{"zorv-host-test"};
};

// A reader's three small pictures, DSC00001.JPG to DSC00003.JPG of 3100 to 3300 bytes.
inline sim::Options threeSmallPictures() {
    sim::Options options;
    for (int i = 1; i <= 3; ++i)
        options.store.pictures.push_back(sim::PictureStore::synthetic(
            "DSC0000" + std::to_string(i) + ".JPG", 3000 + i * 100, i));
    return options;
}

// A failure is told in one sentence: one line on stderr, starting with "zorv: ".
inline ::testing::AssertionResult oneSentence(const std::string& err) {
    std::vector<std::string> all = lines(err);
    if (all.size() != 1) return ::testing::AssertionFailure() << "stderr was:\n" << err;
    if (all[0].rfind("zorv: ", 0) != 0)
        return ::testing::AssertionFailure() << "not a zorv message: " << all[0];
    return ::testing::AssertionSuccess();
}

}  // namespace zorv::test
