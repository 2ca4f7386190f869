// zorv find: which port the reader is on, and at what speed it was left.
#include "importer/translation.h"
#include "commands.h"
#include "importer/session/serial_ports.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

// Passes the search's events on to the console while findReader runs. Only the sentence about the
// reader that answered is a result; the rest are messages or the passing status line, so stdout
// carries just the answer.
class FindLines : public importer::FindEvents {
public:
    explicit FindLines(Console& console) : fConsole(console) {}
    void looking(const importer::SerialPort& port) override {
        fConsole.status(fill(tr("Looking for the reader on {1} ..."), {port.label()}));
    }
    // Takes away the line that looking() put up, so it does not linger once that port is done.
    void lookedAt(const importer::SerialPort&) override { fConsole.clearStatus(); }
    void portSkipped(const importer::SerialPort&, const std::string& sentence) override {
        fConsole.message(sentence);
    }
    void notice(const std::string& sentence) override { fConsole.message(sentence); }
    void readerAnswered(const importer::SerialPort&, uint32_t,
                        const std::string& sentence) override {
        fConsole.result(sentence);
    }

private:
    Console& fConsole;
};

}  // namespace

int runFind(Console& console, bool save) {
    FindLines lines(console);
    // By the time this returns, the answer has already been printed through `lines`. Any saving
    // has happened inside the call too: found.saved holds the saved port, and when it is empty the
    // user is told how to save it.
    const importer::FoundReader found = importer::findReader(lines, importer::FindOptions{save});
    if (found.saved)
        console.message(fill(tr("Saved {1} as the reader's port."), {*found.saved}));
    else
        console.message(
            fill(tr("zorv config --port {1} saves it (or zorv find --save)."), {found.port.path}));
    return kExitOk;
}

}  // namespace zorv::cli
