// The import window in German under Xvfb: its title, buttons and sentences from the catalogue
// in the build tree, and the numbers in them as in English under a German locale.
#include <gtest/gtest.h>

#include <regex>

#include "gui/window_under_x11.h"

namespace zorv::test {
namespace {

class WindowLanguageX11 : public ImportWindowX11 {};

TEST_F(WindowLanguageX11, AGermanUserSeesTheWindowInGermanWithItsNumbersAsInEnglish) {
    std::string error;
    Environment german = germanLocale(fHome / "locales", &error);
    ASSERT_FALSE(german.empty()) << error;
    startReader({picture("A.JPG", 2000, 1), picture("B.JPG", 3000, 2)});
    fTitle = "Bilder importieren";
    startApp(oneOffPort(), german);
    const Shown start = shown();
    const std::pair<std::string, std::string> said[] = {
        {"text-connect", "_Verbinden"},
        {"text-select-all", "_Alle wählen"},
        {"text-import", "_Importieren"},
        {"text-cancel", "Abbre_chen"},
        {"text-find", "Lesegerät _finden"},
        {"text-settings", "Verbindungs_eigenschaften…"},
        {"status", "Drücken Sie Verbinden, um die Bilder auf dem Memory Stick zu sehen."},
        {"reader", "Lesegerät an " + fReader->devicePath() + " mit 115200 bps (für diesen Lauf)"},
    };
    for (const auto& [key, text] : said) EXPECT_EQ(start.line(key), text) << key;

    listAll();
    EXPECT_EQ(shown().line("status"), "Der Memory Stick enthält 2 Bilder.");
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "connected" && s.line("status").rfind("Gespeichert 2, ", 0) == 0;
        },
        60s));
    const Shown done = shown();
    // "Gespeichert 2, ...; 0:01, im Mittel 9.8 KiB/s." with the point, as in English.
    EXPECT_TRUE(std::regex_search(done.line("status"),
                                  std::regex(", im Mittel [0-9]+\\.[0-9]+ (KiB|MiB)/s\\.$")))
        << done.line("status");
    EXPECT_EQ(done.labels.at(1), "A.JPG, gespeichert");
    screenshot("xvfb_import_german.png");
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace zorv::test
