// The words every face of zorv uses for amounts and for the end of an import, so the command
// line and the window say the same.
#pragma once

#include <cstdint>
#include <string>

#include "events.h"

namespace zorv::importer {

// "1 picture", "2 pictures"
std::string countText(int count, const char* one, const char* many);
// "512 B", "12.3 KiB", "4.20 MiB"
std::string bytesText(double bytes);
// What greeting `attempt` (from 0) of `attempts` of the reader on `port` is: "Greeting the
// reader on serial1 at 9600 bps (attempt 1 of 3).", then "No answer yet from ...".
std::string greetingSentence(int attempt, int attempts, const std::string& port, uint32_t startBps);
// What became of the pictures of an import, without the time and the full stop: "Saved 2,
// already there 1, saved under a new name 0, failed 0, not tried 0".
std::string summarySentence(const ImportSummary& summary);

}  // namespace zorv::importer
