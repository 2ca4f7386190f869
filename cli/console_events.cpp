/*
 * Turns the steps of an import, reported one call at a time, into lines for the console: sentences
 * for people, paths on stdout or, with --json, one object per result. Sentences that --quiet may
 * drop go through note(), while failures and notices go straight to the console. The first
 * pictureStarted starts the clock, saved pictures add to fBytes, and importFinished stores the
 * elapsed time and the counts. printSummary reads those, so it has to come after importFinished
 * and prints nothing before it.
 */
#include "console_events.h"

#include <sys/stat.h>

#include <cstdio>

#include "importer/session/adapter_advice.h"
#include "importer/session/reader_wait.h"
#include "importer/translation.h"
#include "json_lines.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

// "Picture 3 (DSC00003.JPG), 2 of 3": the picture's number and name, and its place in the run
// (get 2-4 fetches picture 3 second).
std::string pictureLabel(const importer::PictureStep& step) {
    return fill(tr("Picture {1} ({2}), {3} of {4}"),
                {std::to_string(step.number), printable(step.name), std::to_string(step.position),
                 std::to_string(step.total)});
}

// The common part of a picture's JSON results; callers add their own fields to it. An empty path
// leaves the key out, for outcomes that have no file to name.
Json pictureObject(const importer::PictureStep& step, const std::string& path,
                   const char* outcome) {
    Json object = {{"number", step.number}};
    setText(object, "name", step.name);
    if (!path.empty()) setText(object, "path", path);
    object["outcome"] = outcome;
    return object;
}

}  // namespace

void printListing(Console& console, const std::vector<std::string>& names, bool json) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (!json) {
            // Numbers start at 1, as in the JSON objects. The text form passes the name through
            // printable, since it may go to a terminal.
            console.result(std::to_string(i + 1) + "\t" + printable(names[i]));
            continue;
        }
        Json object = {{"number", i + 1}};
        setText(object, "name", names[i]);
        printJson(console, object);
    }
}

// Speaks up only when adapterNote has something to say about this port at this speed, and does so
// even with --quiet.
void tellAdapter(Console& console, const importer::ImportSession& session) {
    const importer::PortSettings& settings = session.settings();
    if (auto note = importer::adapterNote(settings.port, settings.bps())) console.message(*note);
}

ConsoleEvents::ConsoleEvents(Console& console, bool verbose, bool announceFirstGreeting)
    : fConsole(console), fVerbose(verbose), fAnnounceFirstGreeting(announceFirstGreeting) {}

// A delegating constructor cannot initialize members as well, so the quiet and JSON flags are
// assigned in the body.
ConsoleEvents::ConsoleEvents(Console& console, const GlobalOptions& options,
                             bool announceFirstGreeting)
    : ConsoleEvents(console, options.verbose, announceFirstGreeting) {
    fQuiet = options.quiet;
    fJson = options.json;
}

// The one place where --quiet silences a sentence. What must be seen regardless calls
// fConsole.message itself.
void ConsoleEvents::note(const std::string& line) {
    if (!fQuiet) fConsole.message(line);
}

void ConsoleEvents::diagnostic(const std::string& text) {
    // Marked as the plugin's own words, apart from zorv's sentences.
    if (fVerbose) fConsole.message("plugin: " + printable(importer::trimmed(text)));
}

void ConsoleEvents::greeting(int attempt, int attempts, const std::string& port,
                             uint32_t startBps) {
    // Attempt 0 is the first greeting, told only if the constructor was asked for it. From attempt
    // 1 on, retries are told without that flag.
    if (attempt > 0 || fAnnounceFirstGreeting)
        note(importer::greetingSentence(attempt, attempts, port, startBps));
}

void ConsoleEvents::closeIsSlow(const std::string& where) {
    note(fill(tr("{1} (Ctrl-C twice ends zorv at once)."), {importer::closeIsSlowSentence(where)}));
}

void ConsoleEvents::notice(const std::string& sentence) {
    fConsole.clearStatus();
    fConsole.message(sentence);
}

// With --json each outcome passed here becomes an object. Otherwise a path is printed only when
// asText is set, so stdout lists the files saved, or that would be saved, and leaves out those
// skipped or undecodable.
void ConsoleEvents::pictureResult(const importer::PictureStep& step, const std::string& path,
                                  const char* outcome, bool asText) {
    if (fJson)
        printJson(fConsole, pictureObject(step, path, outcome));
    else if (asText)
        fConsole.result(path);
}

void ConsoleEvents::thumbnailStarted(const importer::PictureStep& step) {
    if (fQuiet) return;
    fConsole.status(fill(
        tr("Thumbnail {1} of {2} (picture {3}) ..."),
        {std::to_string(step.position), std::to_string(step.total), std::to_string(step.number)}));
}

void ConsoleEvents::thumbnailSaved(const importer::PictureStep& step, const std::string& path) {
    fConsole.clearStatus();
    pictureResult(step, path, "saved", true);
}

void ConsoleEvents::thumbnailUndecodable(const importer::PictureStep& step) {
    fConsole.clearStatus();
    // Told even with --quiet, since the picture ends up without a thumbnail. The empty path below
    // keeps "path" out of its JSON object.
    fConsole.message("zorv: " + fill(tr("the thumbnail of picture {1} ({2}) could not be decoded, "
                                        "so it was skipped."),
                                     {std::to_string(step.number), printable(step.name)}));
    pictureResult(step, "", "undecodable", false);
}

void ConsoleEvents::thumbnailSkipped(const importer::PictureStep& step, const std::string& path) {
    note("zorv: " + fill(tr("skipped the thumbnail of picture {1}: {2} already exists (--force "
                            "replaces it)."),
                         {std::to_string(step.number), printable(path)}));
    // Still reported with --quiet --json: the sentence above is dropped, the object is not.
    pictureResult(step, path, "already there", false);
}

void ConsoleEvents::contactSheetSaved(const std::string& path) {
    if (!fJson) return fConsole.result(path);
    Json object;
    setText(object, "contact_sheet", path);
    object["outcome"] = "saved";
    printJson(fConsole, object);
}

void ConsoleEvents::contactSheetSkipped(const std::string& path) {
    note("zorv: " + fill(tr("skipped the contact sheet: {1} already exists (--force replaces it)."),
                         {printable(path)}));
    if (!fJson) return;
    Json object;
    setText(object, "contact_sheet", path);
    object["outcome"] = "already there";
    printJson(fConsole, object);
}

bool ConsoleEvents::wantsProgress() const {
    // With --json each picture's transfer is told with the estimate after it.
    return (fConsole.statusLines() && !fQuiet) || fJson;
}

void ConsoleEvents::pictureStarted(const importer::PictureStep& step) {
    // The clock starts with the first picture, so time spent before it does not lower the average
    // rate. Later pictures leave it running.
    if (!fStarted) {
        fStarted = true;
        fStart = std::chrono::steady_clock::now();
    }
    if (!fQuiet) fConsole.status(fill(tr("{1} ..."), {pictureLabel(step)}));
}

// Takes the progress line down here because pictureSaved prints its result without clearing it.
void ConsoleEvents::pictureTransferEnded(const importer::PictureStep&) {
    fConsole.clearStatus();
}

void ConsoleEvents::pictureProgress(const importer::PictureStep& step,
                                    const importer::TransferProgress& progress) {
    const double bytes = static_cast<double>(progress.bytes);
    // In the first 0.2 seconds the rate would be mostly noise, so it counts as 0 and the text
    // leaves it out. After that, 40960 bytes in 4 seconds give 10240 bytes a second.
    const double rate = progress.seconds > 0.2 ? bytes / progress.seconds : 0;
    // One object per transfer, written at its end; the calls before that only move the status
    // line.
    if (fJson && progress.ended) {
        Json transfer = {{"number", step.number},
                         {"bytes", progress.bytes},
                         {"seconds", progress.seconds},
                         {"bytes_per_second", rate}};
        setText(transfer, "name", step.name);
        if (progress.secondsLeft) transfer["seconds_left_estimate"] = *progress.secondsLeft;
        printJson(fConsole, Json{{"transfer", transfer}});
    }
    // A finished transfer draws nothing, or the status line would come back after it was cleared.
    if (fQuiet || progress.ended) return;
    // The reader does not tell a picture's size: the time left is an estimate.
    std::string line = fill(tr("{1}: {2}"), {pictureLabel(step), bytesText(bytes)});
    // The line grows piece by piece: label and bytes, then the rate if there is one, then the time
    // left or, without an estimate, the time elapsed.
    if (rate > 0) line = fill(tr("{1}, {2}/s"), {line, bytesText(rate)});
    if (progress.secondsLeft)
        line =
            fill(tr("{1}, {2} (estimate)"), {line, importer::timeLeftText(*progress.secondsLeft)});
    else
        line = fill(tr("{1}, {2}"), {line, elapsedText(progress.seconds)});
    fConsole.status(line);
}

void ConsoleEvents::pictureSaved(const importer::PictureStep& step, const std::string& path) {
    struct stat info {};
    // Counts the size of the file on disk. If stat fails, the picture adds nothing to the total
    // and is still reported as saved.
    if (stat(path.c_str(), &info) == 0) fBytes += static_cast<uint64_t>(info.st_size);
    pictureResult(step, path, "saved", true);
}

void ConsoleEvents::pictureSavedUnderNewName(const importer::PictureStep& step,
                                             const std::string& path, const std::string& taken) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) fBytes += static_cast<uint64_t>(info.st_size);
    note("zorv: " +
         fill(tr("{1}."), {importer::savedUnderNewNameSentence(step.number, path, taken)}));
    // Does not use pictureResult because the object carries one more field, the name that was
    // already taken.
    if (!fJson) return fConsole.result(path);
    Json object = pictureObject(step, path, "saved under a new name");
    setText(object, "taken", taken);
    printJson(fConsole, object);
}

void ConsoleEvents::pictureWouldBeSaved(const importer::PictureStep& step,
                                        const std::string& path) {
    pictureResult(step, path, "would be saved", true);
}

// Here the final path depends on the date taken, so the JSON object has no "path" but gives the
// folder and whichever templates are in use.
void ConsoleEvents::pictureWouldBeSavedByDate(const importer::PictureStep& step,
                                              const importer::DatedPlace& place) {
    if (fJson) {
        Json object = pictureObject(step, "", "would be saved");
        setText(object, "folder", place.folder);
        if (!place.into.empty()) setText(object, "into", place.into);
        if (!place.nameTemplate.empty()) setText(object, "name_template", place.nameTemplate);
        return printJson(fConsole, object);
    }
    const std::string number = std::to_string(step.number);
    const std::string reader = printable(step.name);
    const std::string folder = printable(place.folder);
    const std::string into = printable(place.into);
    const std::string name = printable(place.nameTemplate);
    // Three wordings: folders by date, names by date, or both. With folder out, template T and
    // flat name F, the first reads "into out/T by date taken as F, or out/F without a date".
    if (place.nameTemplate.empty())
        fConsole.result(fill(tr("Picture {1} ({2}): into {3}/{4} by date taken as {5}, or {3}/{5} "
                                "without a date"),
                             {number, reader, folder, into, printable(place.flatName)}));
    else if (place.into.empty())
        fConsole.result(fill(tr("Picture {1} ({2}): into {3}, named {4} by date taken (by the "
                                "time it arrives without a date)"),
                             {number, reader, folder, name}));
    else
        fConsole.result(fill(tr("Picture {1} ({2}): into {3}/{4} by date taken, named {5} by it, "
                                "or into {3} without a date"),
                             {number, reader, folder, into, name}));
}

void ConsoleEvents::pictureSkipped(const importer::PictureStep& step, const std::string& path,
                                   importer::SkipReason reason) {
    const std::string sentence = importer::skippedSentence(step.number, path, reason);
    // The hint follows the reason: a picture whose file was deleted since has nothing to replace,
    // so --again is named instead of --force.
    note("zorv: " + fill(reason == importer::SkipReason::DeletedSince
                             ? tr("{1} (--again fetches it).")
                             : tr("{1} (--force replaces it)."),
                         {sentence}));
    pictureResult(step, path, "already there", false);
}

void ConsoleEvents::importRecordNote(const std::string& sentence) {
    fConsole.clearStatus();
    fConsole.message("zorv: " + sentence);
}

void ConsoleEvents::pictureFailed(const importer::PictureStep& step, const std::string& path,
                                  const std::string& reason) {
    // Failures are told with --quiet too, and with --json the same reason goes into the object as
    // well.
    fConsole.message("zorv: " +
                     fill(tr("{1}."), {importer::failedSentence(step.number, path, reason)}));
    Json object = pictureObject(step, path, "failed");
    object["reason"] = reason;
    if (fJson) printJson(fConsole, object);
}

void ConsoleEvents::importFinished(const importer::ImportSummary& summary) {
    // Without a started picture there is no start time to subtract, so fSeconds keeps its initial
    // value.
    if (fStarted)
        fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
    fSummary = summary;
    fFinished = true;
}

void ConsoleEvents::readerWaiting(const std::string& device, const std::string& why,
                                  std::optional<double> limitSeconds) {
    fConsole.clearStatus();
    // The reason for the loss is shown even with --quiet; the sentence about waiting is not.
    fConsole.message("zorv: " + why);
    note(importer::waitingSentence(device));
    if (!fJson) return;
    Json waiting;
    setText(waiting, "device", device);
    setText(waiting, "reason", why);
    // No limit is written as null, so the key is present either way.
    waiting["limit_seconds"] = limitSeconds ? Json(*limitSeconds) : Json(nullptr);
    printJson(fConsole, Json{{"waiting", waiting}});
}

// `left` is the number of pictures still to come, given both in the sentence and as
// "pictures_left".
void ConsoleEvents::readerBack(const std::string& device, size_t left) {
    note(importer::readerBackSentence(device, left));
    if (!fJson) return;
    Json back = {{"pictures_left", left}};
    setText(back, "device", device);
    printJson(fConsole, Json{{"back", back}});
}

void ConsoleEvents::printSummary(bool dryRun) {
    if (!fFinished) return;
    const importer::ImportSummary& s = fSummary;
    // Average over the whole run, pauses between pictures included: 3000000 bytes in 60 seconds
    // give 50000 a second. With no time measured it is 0, which avoids a division by zero.
    const double rate = fSeconds > 0 ? static_cast<double>(fBytes) / fSeconds : 0;
    if (fJson) {
        Json counts = {
            {"saved", s.saved},   {"already_there", s.skipped}, {"saved_under_new_name", s.renamed},
            {"failed", s.failed}, {"not_tried", s.notTried},    {"seconds", fSeconds},
            {"bytes", fBytes},    {"bytes_per_second", rate}};
        if (dryRun) counts["dry_run"] = true;
        // The "backups" key appears only if there are backups, and "failed" only in those that
        // have a failure to tell.
        if (!s.backups.empty()) {
            Json backups = Json::array();
            for (const importer::BackupSummary& backup : s.backups) {
                Json one = {{"copies", backup.copies}};
                setText(one, "folder", backup.folder);
                if (!backup.failure.empty()) one["failed"] = backup.failure;
                backups.push_back(one);
            }
            counts["backups"] = backups;
        }
        printJson(fConsole, Json{{"summary", counts}});
    }
    // JSON output does not end the method: the object goes to stdout and the sentences below still
    // go to the messages, unless --quiet is set.
    if (fQuiet) return;
    if (dryRun) {
        // Renamed pictures count as saved: 4 saved and 1 renamed read "would save 5".
        fConsole.message(
            fill(tr("Dry run: would save {1}, already there {2}; nothing was written."),
                 {std::to_string(s.saved + s.renamed), std::to_string(s.skipped)}));
        return;
    }
    fConsole.message(importer::summaryLine(s, fSeconds, fBytes));
    // Each backup is measured against the pictures present in the main folder: 4 saved, 1 renamed
    // and 2 skipped make 7. Failed and untried ones are left out.
    for (const importer::BackupSummary& backup : s.backups)
        fConsole.message(importer::backupSentence(backup, s.saved + s.renamed + s.skipped));
}

}  // namespace zorv::cli
