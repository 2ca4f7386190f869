// The pulled cable: a session of the plugin against a virtual reader that hangs up, or falls
// silent, at a chosen reply. The session runs as a host runs it (open, count, name, thumbnail,
// download, close), every call is timed, and what must hold afterwards is checked: each call
// came back in time and told the failure, the port was released, nothing incomplete sits at
// a final name, and the next session on a reader that is back works.
#pragma once

#include <string>
#include <vector>

#include "plugin_driver.h"
#include "sim/virtual_reader.h"

namespace zorv::rel {

enum class Phase { Greeting, SpeedChange, Count, Name, Thumbnail, Download, Close };
constexpr Phase kPhases[] = {Phase::Greeting,  Phase::SpeedChange, Phase::Count, Phase::Name,
                             Phase::Thumbnail, Phase::Download,    Phase::Close};
const char* phaseName(Phase phase);

// The plugin (its message target already set), and what the reader of each session holds.
struct CableSetup {
    const PluginApi* api = nullptr;
    std::string configDir;    // the folder XDG_CONFIG_HOME names
    sim::PictureStore store;  // what the reader holds
    size_t blockSize = 2048;
    int picture = 1;  // the picture (from 1) whose name, thumbnail and file are fetched
    int speedIndex = 4;
};

// The last reply number of each phase in a session without faults. The greeting is reply 1.
struct SessionMap {
    int last[7] = {};
    int First(Phase phase) const;
    int Last(Phase phase) const { return last[static_cast<int>(phase)]; }
    Phase phaseOf(int reply) const;
};

// One session without faults; false and the reason in `error` when it does not go through.
bool mapSession(const CableSetup& setup, SessionMap* map, std::string* error);

struct CallRecord {
    std::string name;
    int result = 0;
    double seconds = 0;
};

struct CableOutcome {
    sim::Fault fault = sim::Fault::HangUp;
    int reply = 0;
    Phase phase = Phase::Greeting;
    std::vector<CallRecord> calls;  // in the order made; the close last
    double closeSeconds = 0;
    double sessionSeconds = 0;
    // The promises, one by one; `problems` tells every one that was broken, in words.
    bool timely = true;        // every call came back within its bound
    bool failureTold = true;   // no call reported success after the reader was gone
    bool portReleased = true;  // no descriptor on the port after closeCamera
    int strays = 0;            // files left in the output folder that are not exact pictures
    bool backWorks = true;     // the next session, on a reader that is back, went through
    std::vector<std::string> problems;
};

struct CableLimits {
    // The host goes on with the next call after a failed one (cheap on a line that is gone);
    // otherwise it stops at the first failure and closes, as zorv does.
    bool goOnAfterFailure = true;
    double callSeconds = 10;   // every call but the close
    double closeSeconds = 10;  // the close
};

// Runs the session with `fault` at reply `reply`, then the session on a reader that is back.
CableOutcome pullCable(const CableSetup& setup, const SessionMap& map, sim::Fault fault, int reply,
                       const CableLimits& limits);

}  // namespace zorv::rel
