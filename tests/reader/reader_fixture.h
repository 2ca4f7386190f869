// The fixture of the reader tests: a collecting looper as the message target and a fresh
// scripted line, with the plugin's shared receive state emptied first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reader/scripted_line.h"

namespace zorv::test {

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainReceiveState();
        collector = new Collector;
        collector->Run();
        msgtarget = collector;
        line = std::make_shared<ScriptedLine>();
    }

    void TearDown() override {
        msgtarget = nullptr;
        delete collector;
        collector = nullptr;
    }

    // `count` copies of `text`.
    static std::vector<std::string> times(int count, const std::string& text) {
        return std::vector<std::string>(static_cast<size_t>(count), text);
    }
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    Collector* collector = nullptr;
    std::shared_ptr<ScriptedLine> line;
};

// A ReaderTest with a link session on its scripted line, its diagnostics so far cleared.
class LinkSessionTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        session = makeLinkSession(line);
        collector->clear();
    }
    void TearDown() override {
        session.reset();
        ReaderTest::TearDown();
    }
    LinkSession session;
};

}  // namespace zorv::test
