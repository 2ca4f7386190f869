/*
 * Falls back to a search of the ports when the run's port was only a guess. The guess is
 * recognised by a missing settings file. The search passes what it finds on as notices, and its
 * result goes into a copy of the choice, so the caller's own stays as it was.
 */
#include "importer/session/unsaved_port.h"

#include <sys/stat.h>

#include <cerrno>

#include "importer/errors.h"
#include "importer/session/plugin_host.h"
#include "importer/session/serial_ports.h"
#include "importer/session/stop.h"

namespace zorv::importer {

namespace {

// What the search tells, as notices of the run.
class SearchNotices : public FindEvents {
public:
    explicit SearchNotices(ImportEvents& events) : fEvents(events) {}
    void portSkipped(const SerialPort&, const std::string& sentence) override {
        fEvents.notice(sentence);
    }
    void notice(const std::string& sentence) override { fEvents.notice(sentence); }
    void readerAnswered(const SerialPort&, uint32_t, const std::string& sentence) override {
        fEvents.notice(sentence);
    }

private:
    ImportEvents& fEvents;
};

}  // namespace

bool portIsGuessed(const OneRunChoice& choice) {
    struct stat info {};
    // Only ENOENT counts as never saved: a file that cannot be reached for another reason is no
    // guess, nor is a dangling link, which lstat still finds.
    return !choice.port && lstat(settingsFilePath().c_str(), &info) != 0 && errno == ENOENT;
}

OneRunChoice choiceWithPortThatAnswered(const OneRunChoice& choice, const std::string& guessedPort,
                                        ImportEvents& events) {
    events.notice("No reader answered on " + describePort(guessedPort) +
                  ", the port used while none is saved; looking on every port, as zorv find "
                  "does.");
    SearchNotices notices(events);
    FoundReader found;
    try {
        found = findReader(notices);
    } catch (const StopRequested&) {
        // StopRequested is itself a CommandError, so without this earlier catch a stop would be
        // reworded below as a failed search.
        throw;
    } catch (const CommandError& nowhere) {
        std::string sentence = nowhere.what();
        if (dialoutApplies())
            sentence += " Only the ports you may open were looked at: " + dialoutAdvice() + ".";
        // The status of the search is kept, so only the sentence changes.
        throw CommandError(nowhere.status(), sentence);
    }
    // As zorv find --save would save it.
    const std::string port = portNameProblem(found.port.path) ? found.port.name : found.port.path;
    events.notice("This run uses " + found.port.label() + "; zorv config --port " + port +
                  " saves it for the next ones.");
    OneRunChoice answered = choice;
    answered.port = port;
    return answered;
}

}  // namespace zorv::importer
