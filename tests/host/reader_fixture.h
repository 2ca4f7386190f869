// zorv run as a process against a virtual reader on a pseudo-terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/virtual_reader.h"
#include "zorv_fixture.h"

namespace zorv::test {

inline sim::Picture picture(const std::string& name, size_t size, uint32_t seed) {
    return sim::PictureStore::synthetic(name, size, seed);
}

inline std::string bytesOf(const sim::Picture& p) {
    return std::string(p.data.begin(), p.data.end());
}

// A test calls startReader first and then onReader, which needs fReader to be set. fPictures keeps
// what the reader was given, for comparison with what zorv writes.
class ZorvWithReader : public ZorvUser {
protected:
    void startReader(std::vector<sim::Picture> pictures, std::vector<sim::FaultRule> rules = {}) {
        sim::Options options;
        options.store.pictures = std::move(pictures);
        options.blockSize = 1024;
        options.rules = std::move(rules);
        // Copied before `options` is moved into the reader, since the pictures go with it.
        fPictures = options.store.pictures;
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
    }
    // zorv with a one-off port: the reader's pseudo-terminal at 115200 bps.
    ProcessResult onReader(std::vector<std::string> args) {
        // The port and speed go ahead of the caller's arguments; `args` is taken by value, so the
        // caller's own list does not change.
        args.insert(args.begin(), {"--port", fReader->devicePath(), "--speed", "115200"});
        return zorv(args);
    }
    std::string out() const { return fHome / "out"; }

    std::vector<sim::Picture> fPictures;
    std::unique_ptr<sim::VirtualReader> fReader;
};

}  // namespace zorv::test
