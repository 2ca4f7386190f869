// zorv run as a process against a virtual reader in this process: its own home, settings and
// state folders, the reader's frame log to wait on, and a way to leave the reader at a speed
// as a session that never closed does.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/blocks_asked.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "sim/virtual_reader.h"
#include "support/wait_until.h"

namespace zorv::test {

using std::chrono::milliseconds;
using std::chrono::seconds;

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ZorvOnReader : public ::testing::Test {
protected:
    // Starts a reader with these options; ASSERT-fails the test when it cannot start.
    void startReader(sim::Options options) {
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
    }
    sim::VirtualReader& reader() { return *fReader; }
    std::string port() const { return fReader->devicePath(); }

    ProcessOptions options(milliseconds limit = seconds(60)) const {
        ProcessOptions o;
        o.env = {{"HOME", fHome.path()},
                 {"XDG_CONFIG_HOME", fHome / "config"},
                 {"XDG_STATE_HOME", fHome / "state"},
                 {"ZORV_SERIAL_PORTS", std::nullopt},
                 {"ZORV_LOCK_DIR", fLocks},
                 // The sentences compared are the English ones, whatever language the user has.
                 {"LANGUAGE", std::nullopt},
                 {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt},
                 {"LANG", std::nullopt}};
        o.timeLimit = limit;
        return o;
    }
    // zorv --port <the reader> ARGS...
    std::vector<std::string> zorv(std::vector<std::string> args) const {
        args.insert(args.begin(), {zorvPath(), "--port", port()});
        return args;
    }
    std::string folder(const std::string& leaf) const { return fHome / leaf; }
    // The speed notes in the state folder.
    std::vector<std::string> notes() const { return Entries(fHome / "state/zorv"); }

    // Whether a frame the reader took up (at or after `since`) has a note containing `text`,
    // within `limit`.
    bool waitForCommand(const std::string& text, milliseconds limit = seconds(60),
                        std::chrono::steady_clock::time_point since = {}) {
        return waitUntil(
            [&] {
                for (const sim::FrameLogEntry& entry : fReader->log())
                    if (entry.direction == sim::Direction::ToReader && entry.when >= since &&
                        entry.note.find(text) != std::string::npos)
                        return true;
                return false;
            },
            limit, milliseconds(2));
    }
    // When the reader's last reply went out.
    std::chrono::steady_clock::time_point lastReply() const {
        std::chrono::steady_clock::time_point last{};
        for (const sim::FrameLogEntry& entry : fReader->log())
            if (entry.direction == sim::Direction::FromReader) last = entry.when;
        return last;
    }

    // Leaves the reader at `bps` as a run does that is killed mid-picture: its session is
    // never closed, and its speed note stays.
    void leaveReaderAt(uint32_t bps) {
        Process get(zorv({"--speed", std::to_string(bps), "get", "--out", folder("killed")}),
                    options());
        ASSERT_TRUE(waitForCommand("NextDownloadBlock")) << get.err();
        get.signal(SIGKILL);
        get.wait();
        ASSERT_EQ(fReader->lineBps(), bps);
    }

    ScratchDir fHome{"zorv-stop-test"};
    // zorv's lock files, in place of /run/lock.
    std::string fLocks = fHome.makeFolder("locks");
    std::unique_ptr<sim::VirtualReader> fReader;
};

// A picture store of `count` pictures of `size` bytes each.
inline sim::PictureStore pictures(int count, size_t size) {
    sim::PictureStore store;
    for (int i = 0; i < count; ++i)
        store.pictures.push_back(sim::PictureStore::synthetic("P" + std::to_string(i + 1) + ".JPG",
                                                              size, static_cast<uint32_t>(i + 1)));
    return store;
}

// Every file of `folder` is one of the store's pictures, whole, under its own name; nothing
// else is there (no staging folder, no partial file).
inline ::testing::AssertionResult onlyWholePictures(const std::string& folder,
                                                    const sim::PictureStore& store) {
    for (const std::string& name : Entries(folder)) {
        if (name == ".zorv-imported") continue;  // the import record, not a picture
        bool whole = false;
        for (const sim::Picture& picture : store.pictures)
            if (picture.name == name)
                whole = readText(folder + "/" + name) ==
                        std::string(picture.data.begin(), picture.data.end());
        if (!whole) return ::testing::AssertionFailure() << name << " is not a whole picture";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zorv::test
