// Which pictures an import takes: all, or the numbers the user gave.
#pragma once

#include <string>
#include <vector>

namespace zorv::importer {

// All, or the numbers given as typed (counted from 1, as a listing shows them).
struct Selection {
    bool all = false;
    std::vector<std::string> numbers;
};

// The numbers of a selection, checked against the picture count (usage error outside
// 1..count).
std::vector<int> resolveSelection(const Selection& selection, int count);
// What can be checked before the count is known: numbers from 1, not both --all and numbers.
void checkSelection(const Selection& selection);

}  // namespace zorv::importer
