// zorv in the user's language, as a process: German sentences from the catalogue in the build
// tree where the environment asks for German, English without it, and the output programs read
// (--json, the results, the numbers in a sentence) the same in every language.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "sim/virtual_reader.h"
#include "zorv_fixture.h"

namespace zorv::test {
namespace {

// Runs zorv as a child process under a chosen environment and compares what it prints with exact
// German or English sentences. A virtual reader in this process stands in for the hardware:
// startReader puts three small pictures behind a device path, and fromReader places that path
// ahead of a command's arguments, so startReader has to come first. zorvIn varies only LANGUAGE,
// while the last test hands zorv a complete German environment to see that number formatting stays
// put. Within a test the runs share the folder under fHome, so what one run imports or a test
// deletes is what the next run sees.
class ZorvLanguage : public ZorvUser {
protected:
    // zorv with LANGUAGE set to `language` (none: not set) and a UTF-8 locale.
    ProcessResult zorvIn(const char* language, const std::vector<std::string>& args) {
        Environment env{{"LANG", "C.UTF-8"}};
        // With a null language the map has no LANGUAGE entry at all, which is not the same as an
        // empty one.
        if (language != nullptr) env["LANGUAGE"] = language;
        return zorv(args, env);
    }

    // The ASSERT returns from this helper alone, not from the test that called it, so callers
    // check HasFatalFailure() before they use fReader.
    void startReader() {
        fReader = std::make_unique<sim::VirtualReader>(threeSmallPictures());
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
    }
    // The options go before the subcommand: {"get", "--json"} becomes --port PATH --speed 115200
    // get --json. The list is taken by value, so the insertion changes a copy only.
    std::vector<std::string> fromReader(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--port", fReader->devicePath(), "--speed", "115200"});
        return args;
    }

    // Lives as long as the fixture, because each run in a test needs the reader still there to
    // answer it.
    std::unique_ptr<sim::VirtualReader> fReader;
};

TEST_F(ZorvLanguage, HelpAndErrorsAreInTheLanguageAskedFor) {
    struct Case {
        const char* language;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;  // lines stdout holds
        std::string err;               // the whole of stderr
    };
    // The two expectations differ in strictness: each line in out must occur somewhere in stdout,
    // so help text may grow around it, while err must equal stderr to the byte. An empty err
    // therefore demands that nothing was written there.
    const Case cases[] = {
        {"de",
         {"help"},
         0,
         {"Aufruf: zorv [OPTIONEN] BEFEHL",
          "Optionen:", "Befehle:", "  -h,--help                   Diese Hilfe ausgeben und beenden",
          "  get                         Bilder unter den Namen importieren, die das Lesegerät "
          "angibt"},
         ""},
        {nullptr,
         {"help"},
         0,
         {"Usage: zorv [OPTIONS] SUBCOMMAND", "Options:", "Subcommands:",
          "  get                         import pictures under the names the reader gives"},
         ""},
        {"de",
         {"help", "verify"},
         0,
         {"Globale Optionen, die er annimmt (vor oder nach verify): -v/--verbose."},
         ""},
        {"de",
         {"--port", "/dev/ttyS0", "ports"},
         2,
         {},
         "zorv: --port ist nicht für zorv ports, das den gespeicherten Anschluss nicht benutzt "
         "(zorv help ports sagt mehr).\n"},
        {nullptr,
         {"--port", "/dev/ttyS0", "ports"},
         2,
         {},
         "zorv: --port is not for zorv ports, which does not use the saved port (zorv help ports "
         "tells more).\n"},
        // A language without a catalogue: English.
        {"tlh",
         {"--port", "/dev/ttyS0", "ports"},
         2,
         {},
         "zorv: --port is not for zorv ports, which does not use the saved port (zorv help ports "
         "tells more).\n"},
    };
    for (const Case& c : cases) {
        // The null check matters, since building a std::string from a null pointer is undefined.
        // args[0] needs each case to name at least one argument.
        SCOPED_TRACE(std::string(c.language ? c.language : "no LANGUAGE") + ": " + c.args[0]);
        ProcessResult r = zorvIn(c.language, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        const std::vector<std::string> shown = lines(r.out);
        // Lines are compared whole, so the padding between an option and its description counts as
        // well as the words.
        for (const std::string& line : c.out)
            EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end())
                << "no line \"" << line << "\" in:\n"
                << r.out;
    }
}

TEST_F(ZorvLanguage, JsonAndResultsAreTheSameInGermanAndCountsTakeTheirPluralForm) {
    startReader();
    if (HasFatalFailure()) return;
    // Imported in German: the objects as in English, the summary in German.
    ProcessResult got = zorvIn("de", fromReader({"get", "--json", "-o", fHome / "out"}));
    ASSERT_EQ(got.status, 0) << got.err;
    const std::vector<std::string> objects = lines(got.out);
    ASSERT_EQ(objects.size(), 7u) << got.out;  // three transfers, three pictures, the summary
    for (const std::string& object : objects) {
        // Transfer and summary objects are passed over, which leaves the three picture objects to
        // be held to the untranslated outcome "saved".
        if (object.find("\"transfer\"") != std::string::npos) continue;
        if (object.find("\"summary\"") != std::string::npos) continue;
        EXPECT_NE(object.find("\"outcome\":\"saved\""), std::string::npos) << object;
    }
    // rfind with position 0 yields 0 only for a prefix. The comparison stops after "; " because
    // the time and rate that follow differ from run to run. Taking the last line allows other
    // messages before the summary.
    EXPECT_EQ(lines(got.err).back().rfind("Gespeichert 3, schon da 0, unter neuem Namen "
                                          "gespeichert 0, fehlgeschlagen 0, nicht versucht 0; ",
                                          0),
              0u)
        << got.err;

    const std::string out = fHome / "out";
    // Nothing changes in the folder between the two runs, so their stdout can be compared as a
    // whole.
    EXPECT_EQ(zorvIn("de", {"verify", "--json", out}).out,
              zorvIn(nullptr, {"verify", "--json", out}).out);
    EXPECT_EQ(zorvIn("de", {"verify", out}).err,
              "Alle 3 Dateien des Importverzeichnisses haben noch ihre Größe und ihre SHA-256.\n");
    struct Case {
        const char* remove;
        std::string err;
    };
    // The order matters, because the deletions add up over the loop: after the first case one of
    // three files is missing and the verb is the singular "stimmt", after the second two are and
    // it becomes "stimmen".
    const Case cases[] = {
        {"DSC00001.JPG", "1 von 3 Dateien des Importverzeichnisses stimmt nicht: 1 fehlend.\n"},
        {"DSC00002.JPG", "2 von 3 Dateien des Importverzeichnisses stimmen nicht: 2 fehlend.\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(unlink((out + "/" + c.remove).c_str()), 0);
        ProcessResult r = zorvIn("de", {"verify", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // The English run comes straight after the German one, on the same damaged folder, so any
        // difference in stdout could only come from the language.
        ProcessResult tabbed = zorvIn("de", {"verify", "-q", out});
        EXPECT_EQ(tabbed.out, zorvIn(nullptr, {"verify", "-q", out}).out)
            << "the results are for programs";
    }
}

TEST_F(ZorvLanguage, AGermanLocaleChangesTheWordsAndNotTheNumbers) {
    std::string error;
    Environment german = germanLocale(fHome / "locales", &error);
    ASSERT_FALSE(german.empty()) << error;
    startReader();
    if (HasFatalFailure()) return;
    // Calls zorv directly because zorvIn fixes LANG to C.UTF-8, whose decimal sign is a point
    // anyway and would prove nothing about a German locale.
    ProcessResult got = zorv(fromReader({"get", "--json", "-o", fHome / "out"}), german);
    ASSERT_EQ(got.status, 0) << got.err;
    // The rate with a point, as in English: "...; 0:01, im Mittel 10.8 KiB/s."
    const std::string summary = lines(got.err).back();
    EXPECT_EQ(summary.rfind("Gespeichert 3, ", 0), 0u) << summary;
    // The pattern demands a point and one digit after it: "10.8 KiB/s." matches and "10,8 KiB/s."
    // does not. The closing $ ties it to the end of the line.
    EXPECT_TRUE(std::regex_search(
        summary, std::regex("; [0-9]+:[0-9]{2}, im Mittel [0-9]+\\.[0-9] KiB/s\\.$")))
        << summary;
}

}  // namespace
}  // namespace zorv::test
