#include "selection.h"

#include <cstdlib>

#include "errors.h"

namespace zorv::importer {

void checkSelection(const Selection& selection) {
    if (selection.all && !selection.numbers.empty())
        throw UsageError("Give either --all or picture numbers, not both.");
    for (const std::string& text : selection.numbers) {
        bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits)
            throw UsageError(printable(text) +
                             " is not a picture number: give numbers counted from 1, as zorv "
                             "list shows them.");
        if (std::atoi(text.c_str()) < 1)
            throw UsageError("There is no picture " + text + ": pictures count from 1.");
    }
}

std::vector<int> resolveSelection(const Selection& selection, int count) {
    checkSelection(selection);
    std::vector<int> numbers;
    if (selection.numbers.empty()) {
        for (int number = 1; number <= count; ++number) numbers.push_back(number);
        return numbers;
    }
    for (const std::string& text : selection.numbers) {
        int number = std::atoi(text.c_str());
        if (count == 0)
            throw UsageError("There is no picture " + text +
                             ": the Memory Stick holds no pictures.");
        if (number > count)
            throw UsageError("There is no picture " + text + ": the Memory Stick holds " +
                             (count == 1 ? std::string("only picture 1")
                                         : "pictures 1 to " + std::to_string(count)) +
                             ".");
        numbers.push_back(number);
    }
    return numbers;
}

}  // namespace zorv::importer
