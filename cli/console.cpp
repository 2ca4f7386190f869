#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorv::cli {

Console::Console(bool statusLines) : fStatusLines(statusLines) {}

void Console::eraseStatusLocked() {
    if (!fStatusShown) return;
    std::fputs("\r\033[K", stderr);
    fStatusShown = false;
}

void Console::drawStatusLocked() {
    if (!fStatusLines || fStatus.empty()) return;
    std::fputs("\r\033[K", stderr);
    std::fputs(fStatus.c_str(), stderr);
    std::fflush(stderr);
    fStatusShown = true;
}

void Console::message(const std::string& line) {
    std::lock_guard<std::mutex> guard(fLock);
    eraseStatusLocked();
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    drawStatusLocked();
    std::fflush(stderr);
}

void Console::result(const std::string& line) {
    std::lock_guard<std::mutex> guard(fLock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // Nobody takes the results any more (`zorv list | head -1`): going on would only
        // fail again, so the command ends here and closes its session on the way out.
        int error = errno;
        throw Failure(std::string("Cannot write the results to the standard output: ") +
                      std::strerror(error != 0 ? error : EIO) + ".");
    }
}

void Console::status(const std::string& line) {
    std::lock_guard<std::mutex> guard(fLock);
    if (!fStatusLines) return;
    fStatus = line;
    drawStatusLocked();
}

void Console::clearStatus() {
    std::lock_guard<std::mutex> guard(fLock);
    eraseStatusLocked();
    fStatus.clear();
    std::fflush(stderr);
}

}  // namespace zorv::cli
