// zorv find: which port the reader is on, and at what speed it was left.
#include "commands.h"
#include "importer/session/serial_ports.h"

namespace zorv::cli {

namespace {

class FindLines : public importer::FindEvents {
public:
    explicit FindLines(Console& console) : fConsole(console) {}
    void looking(const importer::SerialPort& port) override {
        fConsole.status("Looking for the reader on " + port.label() + " ...");
    }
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
    const importer::FoundReader found = importer::findReader(lines, importer::FindOptions{save});
    if (found.saved)
        console.message("Saved " + *found.saved + " as the reader's port.");
    else
        console.message("zorv config --port " + found.port.path +
                        " saves it (or zorv find --save).");
    return kExitOk;
}

}  // namespace zorv::cli
