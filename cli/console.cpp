/*
 * Writes results to stdout and messages to a second stream, stderr by default, where a status line
 * can also be kept. The methods that write take fLock, and the two Locked helpers expect it to be
 * held already, as the mutex is not recursive. A message erases the status line, prints itself and
 * has the line redrawn from fStatus.
 */
#include "importer/translation.h"
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorv::cli {

using importer::fill;
using importer::tr;

Console::Console(Style style, std::FILE* messages)
    : fStatusLines(style != Style::Plain),
      fEscapes(style == Style::Status),
      fMessages(messages != nullptr ? messages : stderr) {}

void Console::eraseStatusLocked() {
    if (!fStatusShown) return;
    if (fEscapes) {
        std::fputs("\r\033[K", fMessages);
    } else {
        std::fputc('\r', fMessages);
        // Covers as many columns as the last drawn text had bytes; the second return brings the
        // cursor back to the start.
        std::fputs(std::string(fShownWidth, ' ').c_str(), fMessages);
        std::fputc('\r', fMessages);
    }
    fStatusShown = false;
}

void Console::drawStatusLocked() {
    if (!fStatusLines || fStatus.empty()) return;
    // Erasing first keeps the tail of a longer line from showing behind a shorter one.
    eraseStatusLocked();
    std::fputc('\r', fMessages);
    std::fputs(fStatus.c_str(), fMessages);
    std::fflush(fMessages);
    fStatusShown = true;
    fShownWidth = fStatus.size();
}

void Console::message(const std::string& line) {
    std::lock_guard<std::mutex> guard(fLock);
    eraseStatusLocked();
    std::fputs(line.c_str(), fMessages);
    std::fputc('\n', fMessages);
    drawStatusLocked();
    std::fflush(fMessages);
}

void Console::result(const std::string& line) {
    std::lock_guard<std::mutex> guard(fLock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // ferror also catches a write that failed before this flush, since the stream's error flag
    // stays set.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // Nobody takes the results any more (`zorv list | head -1`): going on would only
        // fail again, so the command ends here and closes its session on the way out.
        int error = errno;
        throw failure(fill(tr("Cannot write the results to the standard output: {1}."),
                           {std::strerror(error != 0 ? error : EIO)}));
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
    std::fflush(fMessages);
}

}  // namespace zorv::cli
