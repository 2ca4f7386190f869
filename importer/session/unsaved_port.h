// A first run's way to the reader. With no settings file ever saved and no --port, the port the
// plugin opens is its default, a guess: when nothing answers there, every port is looked at
// as zorv find does, and the run goes on with the one the reader answered on, saving nothing.
#pragma once

#include <string>

#include "importer/events.h"
#include "importer/session/settings.h"

namespace zorv::importer {

// Whether the run's port is the plugin's default for want of any other: none chosen for the
// run, and no settings file. Ask before a one-run choice puts a settings file of its own in
// force.
bool portIsGuessed(const OneRunChoice& choice);

// After nothing answered on `guessedPort`: `choice` with the port the reader answered on
// instead (telling so and how to save it). Throws CommandError when it answered nowhere,
// StopRequested on a stop.
OneRunChoice choiceWithPortThatAnswered(const OneRunChoice& choice, const std::string& guessedPort,
                                        ImportEvents& events);

}  // namespace zorv::importer
