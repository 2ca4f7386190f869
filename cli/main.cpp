// zorv, the command-line host of the MSAC-SR1 plugin.
#include <signal.h>

#include <cstdio>

#include "commands.h"
#include "importer/session/stop.h"
#include "importer/translation.h"

int main(int argc, char** argv) {
    zorv::importer::useTranslations();
    const int status = zorv::cli::run(argc, argv);
    // A run stopped by a signal ends as stopped programs do: by that signal, once the session
    // is closed and the line that says so is out.
    if (const int signalNumber = zorv::importer::Stop::signalNumber()) {
        std::fflush(nullptr);
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return 128 + signalNumber;
    }
    return status;
}
