// A note, per port, of the speed a session switched the reader to, kept while that session is
// open, in $XDG_STATE_HOME/zorv/ (by default ~/.local/state/zorv/). A run that ended without
// closing its session (killed, the machine off) leaves the note behind, and the reader at that
// speed; the next run looks for the reader there first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorv::importer {

// The folder of zorv's state: $XDG_STATE_HOME/zorv when absolute, else ~/.local/state/zorv.
// Empty when there is no home.
std::string stateDirectory();
// The note's file for `port` (a name or a device path; the device it opens names the note).
std::string speedNotePath(const std::string& port);

// The speed noted for the port, nullopt when there is none (or it is not one of the five).
std::optional<uint32_t> notedSpeed(const std::string& port);
// Notes `bps` for the port, replacing the file in one step. False when it cannot be written:
// the session goes on without (the note only saves a search).
bool noteSpeed(const std::string& port, uint32_t bps);
void forgetSpeed(const std::string& port);

}  // namespace zorv::importer
