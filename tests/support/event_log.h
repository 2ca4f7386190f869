// Lines that a test's event handlers keep from several threads, in the order they came.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zorv::test {

class EventLog {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(fLock);
        fLines.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(fLock);
        return fLines;
    }

private:
    mutable std::mutex fLock;
    std::vector<std::string> fLines;
};

}  // namespace zorv::test
