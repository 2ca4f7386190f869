// Which pictures an import takes: all, or the numbers the user gave.
#pragma once

#include <string>
#include <vector>

namespace zorv::importer {

// All, or the numbers given as typed (counted from 1, as a listing shows them): each word a
// number, a range ("2-4", "3-": to the last) or a list of them ("1,3,5").
struct Selection {
    bool all = false;
    std::vector<std::string> numbers;
};

// The numbers of a selection, each once and in ascending order, checked against the picture
// count (a usage error naming the part outside 1..count).
std::vector<int> resolveSelection(const Selection& selection, int count);
// What can be checked before the count is known: the form of each part, numbers from 1,
// ranges that run forwards, not both --all and numbers.
void checkSelection(const Selection& selection);

}  // namespace zorv::importer
