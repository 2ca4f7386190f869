// The status line: drawn only on a terminal, and without escape sequences where they are
// not wanted (TERM=dumb, NO_COLOR).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "plugin_host.h"

namespace zorv::cli {
namespace {

std::string written(Console::Style style) {
    std::FILE* file = std::tmpfile();
    {
        Console console(style, file);
        console.status("Picture 1 of 3: 10.0 KiB");
        console.message("a note");
        console.status("Picture 2 of 3");
        console.clearStatus();
    }
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

TEST(ConsoleStyle, EscapesOnlyWhereWanted) {
    EXPECT_EQ(written(Console::Style::Plain), "a note\n");
    const std::string escapes = written(Console::Style::Status);
    EXPECT_NE(escapes.find("\033[K"), std::string::npos);
    const std::string blanks = written(Console::Style::StatusWithoutEscapes);
    EXPECT_EQ(blanks.find('\033'), std::string::npos) << blanks;
    // The status line is blanked out before the note, and drawn again after it.
    const std::string status = "Picture 1 of 3: 10.0 KiB";
    EXPECT_EQ(blanks, "\r" + status + "\r" + std::string(status.size(), ' ') + "\ra note\n\r" +
                          status + "\r" + std::string(status.size(), ' ') + "\r\rPicture 2 of 3\r" +
                          std::string(14, ' ') + "\r");
}

TEST(OpenProblem, APortTheUserMayNotOpenGetsTheDialoutHint) {
    EXPECT_EQ(importer::openProblem(EACCES),
              "Permission denied; on Debian, join the dialout group (sudo adduser $USER dialout, "
              "then log in again)");
    EXPECT_EQ(importer::openProblem(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace zorv::cli
