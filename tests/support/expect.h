// Assertions and builders for what tests compare most: lists of diagnostic texts and byte
// strings too long to print whole.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "files.h"

namespace zorv::test {

// `count` copies of `text`, and lists put end to end: for the expected diagnostics.
std::vector<std::string> times(int count, const std::string& text);
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts);

// `wanted` appear in `texts` in this order, with any others between them.
::testing::AssertionResult inOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& wanted);

// Equal byte strings, or where and how they differ (no dump of megabytes).
::testing::AssertionResult sameBytes(const Bytes& expected, const Bytes& actual);
// The file at `path` holds exactly `expected`.
::testing::AssertionResult fileHolds(const std::string& path, const Bytes& expected);

}  // namespace zorv::test
