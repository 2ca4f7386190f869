/*
 * Turns the picture numbers typed on a command line into the sorted list of pictures to work on,
 * or throws a usage error that quotes the part at fault. Parsing needs no picture count, so
 * checkSelection can refuse bad syntax on its own. resolveSelection parses again, then holds each
 * part against the count and expands it. No state is kept between calls.
 */
#include "importer/selection.h"

#include <cstdlib>
#include <set>

#include "importer/errors.h"
#include "importer/translation.h"

namespace zorv::importer {

namespace {

// One part of a selection: a number, a range "2-4" or an open range "3-".
struct Part {
    std::string text;   // as typed
    std::string where;  // " (in 1,3-x)" for a range or a part of a list, else ""
    int first = 0;
    // A typed 0 is refused in parsePart, so 0 here can only mean an open range.
    int last = 0;  // 0: to the last picture
};

// Nine digits at most keep the value within a 32-bit int for atoi; signs and blanks fail too.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// "7" gives 7 to 7, "2-4" gives 2 to 4 and "3-" gives 3 to 0. Only the first dash splits, so
// "1-2-3" leaves "2-3" as the end and is refused.
Part parsePart(const std::string& text, const std::string& word) {
    Part part;
    part.text = text;
    const size_t dash = text.find('-');
    // TRANSLATORS: where a part of the picture numbers stands, put after it: "7 (in 2,7)".
    if (text != word || dash != std::string::npos)
        part.where = fill(tr(" (in {1})"), {printable(word)});
    // A range typed alone is already quoted whole in the message, so its place is added only for a
    // part of a list.
    const std::string inWord = text != word ? part.where : "";
    const std::string from = text.substr(0, dash);
    const std::string to = dash == std::string::npos ? from : text.substr(dash + 1);
    const bool open = dash != std::string::npos && to.empty();
    if (!isNumber(from) || (!open && !isNumber(to)))
        throw usageError(fill(tr("{1}{2} is not a picture number: give numbers counted from 1 as "
                                 "zorv list shows them, ranges (2-4, 3-) or lists (1,3,5)."),
                              {printable(text), inWord}));
    part.first = std::atoi(from.c_str());
    part.last = open ? 0 : std::atoi(to.c_str());
    if (part.first < 1 || (!open && part.last < 1))
        throw usageError(
            fill(tr("There is no picture 0{1}: pictures count from 1."), {part.where}));
    if (!open && part.last < part.first)
        throw usageError(
            fill(tr("The range {1}{2} runs backwards: give the lower number first ({3}-{4})."),
                 {text, inWord, to, from}));
    return part;
}

std::vector<Part> parseSelection(const Selection& selection) {
    if (selection.all && !selection.numbers.empty())
        throw usageError(tr("Give either --all or picture numbers, not both."));
    std::vector<Part> parts;
    for (const std::string& word : selection.numbers) {
        size_t start = 0;
        // A trailing comma or an empty word ends in one empty part, which is skipped.
        while (start <= word.size()) {
            size_t comma = word.find(',', start);
            if (comma == std::string::npos) comma = word.size();
            // "1, 3" typed with a blank is "1," and "3": an empty part is no picture.
            if (comma > start) parts.push_back(parsePart(word.substr(start, comma - start), word));
            start = comma + 1;
        }
    }
    // Input such as "," would otherwise resolve to an empty list without a word.
    if (!selection.numbers.empty() && parts.empty())
        throw usageError(
            tr("No picture numbers were given: give numbers counted from 1 as zorv "
               "list shows them, ranges (2-4, 3-) or lists (1,3,5)."));
    return parts;
}

}  // namespace

void checkSelection(const Selection& selection) {
    parseSelection(selection);
}

std::vector<int> resolveSelection(const Selection& selection, int count) {
    const std::vector<Part> parts = parseSelection(selection);
    std::vector<int> numbers;
    // No numbers means every picture, whether or not `all` is set; a count of 0 gives an empty
    // list.
    if (selection.numbers.empty()) {
        for (int number = 1; number <= count; ++number) numbers.push_back(number);
        return numbers;
    }
    // The set sorts and drops repeats: "3,1-3" gives 1, 2, 3.
    std::set<int> chosen;
    for (const Part& part : parts) {
        // With 5 pictures, "7-9" reports 7, "3-9" reports 9, and "3-" passes as its 0 is never
        // above the count.
        const int beyond = part.first > count ? part.first : part.last > count ? part.last : 0;
        if (beyond > 0 && count == 0)
            throw usageError(
                fill(tr("There is no picture {1}{2}: the Memory Stick holds no pictures."),
                     {std::to_string(beyond), part.where}));
        if (beyond > 0)
            throw usageError(
                count == 1
                    ? fill(tr("There is no picture {1}{2}: the Memory Stick holds only picture 1."),
                           {std::to_string(beyond), part.where})
                    : fill(tr("There is no picture {1}{2}: the Memory Stick holds pictures 1 to "
                              "{3}."),
                           {std::to_string(beyond), part.where, std::to_string(count)}));
        const int last = part.last == 0 ? count : part.last;
        for (int number = part.first; number <= last; ++number) chosen.insert(number);
    }
    return std::vector<int>(chosen.begin(), chosen.end());
}

}  // namespace zorv::importer
