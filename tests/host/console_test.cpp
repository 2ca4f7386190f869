// The status line: drawn only on a terminal, and without escape sequences where they are
// not wanted (TERM=dumb, NO_COLOR).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "console_events.h"
#include "importer/session/plugin_host.h"
#include "port_lines.h"

namespace zorv::test {

using namespace zorv::cli;
namespace {

// Lets the console draw into a temporary file in place of a terminal and checks the bytes that
// arrive there, then checks the text and JSON made for a serial port and the hint for a port that
// cannot be opened. The drawing tests keep the Console in an inner block, so it is gone before
// contents() rewinds, reads and closes the file; the FILE pointer must not be used after that. The
// last two tests build their input by hand and need no hardware.
std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// Plays one fixed sequence in the given style: a status, a note that interrupts it, a new status,
// and the clearing. The results of the styles can then be compared.
std::string written(Console::Style style) {
    std::FILE* file = std::tmpfile();
    {
        Console console(style, file);
        console.status("Picture 1 of 3: 10.0 KiB");
        console.message("a note");
        console.status("Picture 2 of 3");
        console.clearStatus();
    }
    return contents(file);
}

TEST(ConsoleStyle, EscapesOnlyWhereWanted) {
    // Without a terminal the status calls leave no trace, not even a carriage return, so
    // redirected output holds the notes alone.
    EXPECT_EQ(written(Console::Style::Plain), "a note\n");
    const std::string escapes = written(Console::Style::Status);
    EXPECT_NE(escapes.find("\033[K"), std::string::npos);
    const std::string blanks = written(Console::Style::StatusWithoutEscapes);
    EXPECT_EQ(blanks.find('\033'), std::string::npos) << blanks;
    // The status line is blanked out before the note, and drawn again after it.
    const std::string status = "Picture 1 of 3: 10.0 KiB";
    // Traced: the first status has 24 characters, so it is wiped with a return, 24 spaces and a
    // return. The note follows, and the status is drawn again after its newline. The next status
    // wipes those 24 characters again; the two returns in a row are the end of the wiping and the
    // start of the drawing. "Picture 2 of 3" has 14 characters, hence the 14 spaces.
    EXPECT_EQ(blanks, "\r" + status + "\r" + std::string(status.size(), ' ') + "\ra note\n\r" +
                          status + "\r" + std::string(status.size(), ' ') + "\r\rPicture 2 of 3\r" +
                          std::string(14, ' ') + "\r");
}

// Picture i of N and its name, the bytes so far and the rate; the time left once an estimate
// can be made (the reader does not tell a picture's size, so it is told as one), the time
// taken before.
TEST(ConsoleProgress, TellsThePictureTheBytesTheRateAndTheTimeLeft) {
    std::FILE* file = std::tmpfile();
    {
        Console console(Console::Style::StatusWithoutEscapes, file);
        ConsoleEvents events(console, false);
        importer::PictureStep step;
        step.number = 7;
        step.position = 2;
        step.total = 5;
        // A raw tab would move the cursor and upset the width of the status line, so it must
        // appear as \x09; the 7 after it belongs to the name.
        step.name = "DSC\t7.JPG";
        auto progress = [](uint64_t bytes, double seconds, std::optional<double> left) {
            importer::TransferProgress p;
            p.bytes = bytes;
            p.seconds = seconds;
            p.secondsLeft = left;
            return p;
        };
        // Worked rates: 20480 bytes in 2 s are 10240 B/s or 10.0 KiB/s, and 3 MiB in 75 s are
        // 41943 B/s or 41.0 KiB/s. At 0.1 s no rate is shown yet. The time left is coarse: 4 s
        // becomes 10, 44 s becomes 40, 740 s becomes 12 min and 7500 s becomes 2 h 05 min. Without
        // an estimate the elapsed time stands there.
        const std::pair<importer::TransferProgress, const char*> cases[] = {
            {progress(512, 0.1, {}), "Picture 7 (DSC\\x097.JPG), 2 of 5: 512 B, 0:00"},
            {progress(20480, 2.0, {}), "20.0 KiB, 10.0 KiB/s, 0:02"},
            {progress(3u << 20, 75.0, 4.0), "3.00 MiB, 41.0 KiB/s, about 10 s left (estimate)"},
            {progress(20480, 2.0, 44.0), "10.0 KiB/s, about 40 s left (estimate)"},
            {progress(20480, 2.0, 12 * 60 + 20.0), "about 12 min left (estimate)"},
            {progress(1u << 20, 3725.0, 7500.0), "281 B/s, about 2 h 05 min left (estimate)"},
        };
        for (const auto& [p, line] : cases) {
            events.pictureProgress(step, p);
            // Puts the expected text beside the drawn line, so a failure that prints the file
            // shows both.
            console.message(std::string("wanted: ") + line);
        }
    }
    std::string text = contents(file);
    // The return at the end of each part matters: the "wanted" notes hold the same words but end
    // in a newline, so only a drawn status line can match.
    for (const char* part :
         {"Picture 7 (DSC\\x097.JPG), 2 of 5: 512 B, 0:00\r", "20.0 KiB, 10.0 KiB/s, 0:02\r",
          "3.00 MiB, 41.0 KiB/s, about 10 s left (estimate)\r",
          "10.0 KiB/s, about 40 s left (estimate)\r", ", about 12 min left (estimate)\r",
          "281 B/s, about 2 h 05 min left (estimate)\r"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    // A percentage would need the picture's size, which is not known during the transfer.
    EXPECT_EQ(text.find('%'), std::string::npos);
}

TEST(PortLines, ShowWhatTheListingKnowsOfAPort) {
    importer::SerialPort usb;
    usb.name = "serial1";
    usb.path = "/dev/ttyUSB0";
    usb.description = "FTDI FT232R USB UART";
    usb.driver = "ftdi_sio";
    usb.vendorId = "0403";
    usb.vendorName = "FTDI";
    usb.productId = "6001";
    usb.productName = "FT232R USB UART";
    usb.serialNumber = "A10KZ9QX";
    usb.byIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ9QX-if00-port0";
    usb.latencyTimerMs = 16;
    // Tabs separate name, path, description, details and the by-id path; the details share one
    // column and are joined by commas.
    EXPECT_EQ(portLine(usb),
              "serial1\t/dev/ttyUSB0\tFTDI FT232R USB UART\tUSB 0403:6001, serial A10KZ9QX, "
              "driver ftdi_sio, latency 16 ms\t/dev/serial/by-id/"
              "usb-FTDI_FT232R_USB_UART_A10KZ9QX-if00-port0");
    // The JSON keeps the vendor and product names apart, which the line does not, and gives the
    // latency as a number.
    EXPECT_EQ(portObject(usb), Json({{"name", "serial1"},
                                     {"path", "/dev/ttyUSB0"},
                                     {"description", "FTDI FT232R USB UART"},
                                     {"driver", "ftdi_sio"},
                                     {"vendor_id", "0403"},
                                     {"vendor", "FTDI"},
                                     {"product_id", "6001"},
                                     {"product", "FT232R USB UART"},
                                     {"serial", "A10KZ9QX"},
                                     {"by_id", usb.byIdPath},
                                     {"latency_timer_ms", 16}}));

    importer::SerialPort uart;
    uart.name = "serial2";
    uart.path = "/dev/ttyS0";
    uart.driver = "serial";
    EXPECT_EQ(portLine(uart), "serial2\t/dev/ttyS0\t\tdriver serial")
        << "an empty description keeps its column";
    // What is not known is left out of the object and not written as empty or zero, while the line
    // above keeps an empty column so that later ones do not shift.
    EXPECT_EQ(portObject(uart),
              Json({{"name", "serial2"}, {"path", "/dev/ttyS0"}, {"driver", "serial"}}));
}

TEST(OpenProblem, APortTheUserMayNotOpenGetsTheDialoutHint) {
    EXPECT_EQ(importer::openProblem(EACCES),
              "Permission denied; on Debian, join the dialout group (sudo adduser $USER dialout, "
              "then log in again)");
    // Other errors get the system's own text with no advice added.
    EXPECT_EQ(importer::openProblem(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace zorv::test
