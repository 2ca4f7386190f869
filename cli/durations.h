// How long, as a user writes it on zorv's command line.
#pragma once

#include <chrono>
#include <string>

namespace zorv::cli {

// The limit of get --wait=DURATION: a whole number of seconds, or of units s, m and h, one
// after another (20s, 5m, 1h30m). Throws a usage error for anything else.
std::chrono::milliseconds parseWaitLimit(const std::string& text);

}  // namespace zorv::cli
