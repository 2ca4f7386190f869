/*
 * Turns a written duration into a total by walking the text once from left to right, one number
 * with its unit per turn of the loop; whatever breaks that pattern or passes the limit ends in the
 * same usage error.
 */
#include "durations.h"

#include <cctype>

#include "console.h"
#include "importer/translation.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

std::chrono::milliseconds parseWaitLimit(const std::string& text) {
    const auto bad = [&text] {
        return usageError(fill(tr("--wait takes a duration such as 20s, 5m, 1h or a number of "
                                  "seconds, not '{1}'."),
                               {printable(text)}));
    };
    // Far beyond any wait, and well within the clock's range.
    constexpr long long kMostSeconds = 366LL * 24 * 3600;
    long long seconds = 0;
    size_t i = 0;
    // The loop below would not run for an empty text, and the result would be a limit of 0.
    if (text.empty()) throw bad();
    while (i < text.size()) {
        long long amount = 0;
        const size_t start = i;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            amount = amount * 10 + (text[i] - '0');
            // Tested after each digit, so a long row of digits is refused before the
            // multiplication can overflow.
            if (amount > kMostSeconds) throw bad();
        }
        // No digit where a number must begin: refuses "-5", " 5" and a bare "m".
        if (i == start) throw bad();
        long long unit = 1;
        if (i < text.size()) {
            switch (text[i++]) {
                case 's':
                    break;
                case 'm':
                    unit = 60;
                    break;
                case 'h':
                    unit = 3600;
                    break;
                default:
                    throw bad();
            }
        } else if (start > 0) {
            throw bad();  // "1h30": a number without its unit after one with a unit
        }
        // "1h30m" adds 1 * 3600, then 30 * 60, which makes 5400. Units may repeat or come in any
        // order.
        seconds += amount * unit;
        if (seconds > kMostSeconds) throw bad();
    }
    return std::chrono::seconds(seconds);
}

}  // namespace zorv::cli
