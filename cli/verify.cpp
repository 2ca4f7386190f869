// zorv verify: whether the files an import record knows are still what was imported, as
// results a line each and one summary sentence. Reads the folder only, never the reader.
#include <chrono>

#include "commands.h"
#include "importer/output_folder/verify.h"
#include "importer/translation.h"
#include "json_lines.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;
using importer::trn;

namespace {

using importer::VerifyFinding;
using Kind = VerifyFinding::Kind;

// The words skip tr(), so the tab-separated lines and the JSON status read the same in every
// language.
const char* kindWord(Kind kind) {
    switch (kind) {
        case Kind::Changed:
            return "changed";
        case Kind::Missing:
            return "missing";
        case Kind::Unreadable:
            return "unreadable";
        case Kind::Unknown:
            return "unknown";
    }
    // Covers a value that matches no case. The switch has no default label, so a compiler that
    // checks enum switches can point out a kind added later.
    return "changed";
}

// The words of a kind in the summary: "1 changed".
const char* kindPattern(Kind kind) {
    switch (kind) {
        case Kind::Changed:
            return tr("{1} changed");
        case Kind::Missing:
            return tr("{1} missing");
        case Kind::Unreadable:
            return tr("{1} unreadable");
        case Kind::Unknown:
            break;
    }
    return tr("{1} unknown");
}

// "All 12 files ..." or "2 of 12 files do not hold: 1 changed, 1 missing."; then the files
// the record does not know.
std::string summary(const importer::VerifyReport& report) {
    std::string sentence;
    // Tested before allHold(), so an empty record gets its own sentence whatever allHold() says of
    // it.
    if (report.known == 0) {
        sentence = tr("The import record knows no files");
    } else if (report.allHold()) {
        sentence = report.known == 1
                       ? tr("The one file of the import record holds its size and SHA-256")
                       : fill(trn("All {1} file of the import record hold their size and SHA-256",
                                  "All {1} files of the import record hold their size and SHA-256",
                                  report.known),
                              {std::to_string(report.known)});
    } else {
        // With 12 known and 10 held, `failing` is 2, `known` reads "12 files" and `kinds` grows
        // from "1 changed" to "1 changed, 1 missing". The subtraction is unsigned, so `held` must
        // not exceed `known`.
        const size_t failing = report.known - report.held;
        // Worded apart from the sentence because the two plurals follow different counts: "1 of 12
        // files" takes "does not hold".
        const std::string known =
            fill(trn("{1} file", "{1} files", report.known), {std::to_string(report.known)});
        std::string kinds;
        // Unknown is left out here: those files are not among the known ones and get their own
        // clause below. Kinds with a count of zero are not named.
        for (Kind kind : {Kind::Changed, Kind::Missing, Kind::Unreadable}) {
            if (size_t n = report.count(kind)) {
                const std::string part = fill(kindPattern(kind), {std::to_string(n)});
                kinds = kinds.empty() ? part : fill(tr("{1}, {2}"), {kinds, part});
            }
        }
        sentence = fill(trn("{1} of {2} of the import record does not hold: {3}",
                            "{1} of {2} of the import record do not hold: {3}", failing),
                        {std::to_string(failing), known, kinds});
    }
    // Added to whichever sentence was chosen above, so a record that holds in full can still be
    // followed by "; 3 files in the folder are not in the record".
    const size_t unknown = report.count(Kind::Unknown);
    if (unknown > 0)
        sentence = fill(trn("{1}; {2} file in the folder is not in the record",
                            "{1}; {2} files in the folder are not in the record", unknown),
                        {sentence, std::to_string(unknown)});
    // The full stop comes last because the clause on unknown files may have lengthened the
    // sentence.
    return fill(tr("{1}."), {sentence});
}

// Rounds to the nearest MiB by adding half of one before the shift: 1,572,864 bytes (1.5 MiB) give
// "2 MiB", 500,000 bytes give "0 MiB".
std::string mebibytes(uint64_t bytes) {
    return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

}  // namespace

int runVerify(Console& console, const GlobalOptions& options, const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    // Starts at the clock's epoch, not at now, so that the first report need not wait out the 100
    // ms.
    auto shown = std::chrono::steady_clock::time_point{};
    const bool progress = !options.quiet && console.statusLines();
    const importer::VerifyReport report =
        importer::verifyFolder(dir, [&](const importer::VerifyProgress& done) {
            if (!progress) return;
            const auto now = std::chrono::steady_clock::now();
            // At most one status line per 100 ms, except that a report with all files done gets
            // through: "40 of 40" shows even 20 ms after "39 of 40".
            if (now - shown < std::chrono::milliseconds(100) && done.filesDone < done.files) return;
            shown = now;
            console.status(fill(tr("Checking file {1} of {2}, {3} of {4}"),
                                {std::to_string(done.filesDone), std::to_string(done.files),
                                 mebibytes(done.bytesDone), mebibytes(done.bytes)}));
        });
    // Cleared before the first result, so that results do not land on a leftover progress line.
    console.clearStatus();

    // Findings are printed under --quiet too; that option silences only the progress and a good
    // summary.
    for (const VerifyFinding& finding : report.findings) {
        const std::string path = dir + "/" + finding.fileName;
        if (!options.json) {
            console.result(std::string(kindWord(finding.kind)) + "\t" + printable(path) + "\t" +
                           finding.detail);
            continue;
        }
        Json object = {{"status", kindWord(finding.kind)}, {"detail", finding.detail}};
        setText(object, "path", path);
        printJson(console, object);
    }
    if (options.json) {
        // Also printed under --quiet. The "summary" key tells this object from those of the
        // findings, which carry "status".
        printJson(console, {{"summary", true},
                            {"known", report.known},
                            {"held", report.held},
                            {"changed", report.count(Kind::Changed)},
                            {"missing", report.count(Kind::Missing)},
                            {"unreadable", report.count(Kind::Unreadable)},
                            {"unknown", report.count(Kind::Unknown)}});
    } else if (!options.quiet || !report.allHold()) {
        console.message(summary(report));
    }
    return report.allHold() ? kExitOk : kExitFailure;
}

}  // namespace zorv::cli
