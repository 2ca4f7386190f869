/*
 * Builds expected lists and compares results, returning assertion results whose message says what
 * differed. The comparisons stop at the first mismatch, and fileHolds reads the file and leaves
 * the byte comparison to sameBytes.
 */
#include "expect.h"

#include <algorithm>
#include <cstdio>

namespace zorv::test {

std::vector<std::string> times(int count, const std::string& text) {
    // A negative count gives an empty list; cast directly to size_t it would become a huge size.
    return std::vector<std::string>(static_cast<size_t>(std::max(count, 0)), text);
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

::testing::AssertionResult inOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& wanted) {
    auto at = texts.begin();
    for (const std::string& text : wanted) {
        // The search goes on from the last match, so for "a", "b" the texts "b", "a" fail: after
        // "a" no "b" is left.
        at = std::find(at, texts.end(), text);
        if (at == texts.end()) {
            std::string all;
            for (const std::string& t : texts) all += "\n  " + t;
            return ::testing::AssertionFailure()
                   << "\"" << text << "\" missing or out of order in:" << all;
        }
        // Steps past the match, so a text wanted twice has to appear twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBytes(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // Only the shared length can be compared byte by byte; going further would read past the
    // shorter one.
    const size_t common = std::min(expected.size(), actual.size());
    size_t at = 0;
    while (at < common && expected[at] == actual[at]) ++at;
    auto failure = ::testing::AssertionFailure();
    failure << "expected " << expected.size() << " bytes, got " << actual.size();
    if (at < common) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "; first difference at byte %zu: %02X, not %02X", at,
                      actual[at], expected[at]);
        failure << detail;
    } else {
        // No byte differed within the shared length, so the lengths must: "ab" against "abc" ends
        // up here.
        failure << "; the shorter is a prefix of the longer";
    }
    return failure;
}

::testing::AssertionResult fileHolds(const std::string& path, const Bytes& expected) {
    Bytes actual;
    // An unreadable file gets its own message, so it can't be mistaken for an empty one.
    if (!readBytes(path, &actual)) return ::testing::AssertionFailure() << "no file " << path;
    auto result = sameBytes(expected, actual);
    if (!result) return ::testing::AssertionFailure() << path << ": " << result.message();
    return result;
}

}  // namespace zorv::test
