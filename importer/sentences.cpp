/*
 * Turns the amounts, names and outcomes of an import into finished sentences for the user. Most
 * functions choose a pattern with tr, or with trn where the wording follows a number, and let fill
 * put the values in place of {1}, {2} and so on, in the order of the list. The two closing lines
 * of an import share summaryCounts for the numbers and withTimeAndRate for the ending. The
 * functions here keep nothing between calls, so they can be called in whatever order suits.
 */
#include "importer/sentences.h"

#include <algorithm>
#include <cstdio>

#include "importer/errors.h"
#include "importer/translation.h"

namespace zorv::importer {

// `count` does two jobs: it chooses the form, and as text it replaces {1}. It should be 0 or more,
// since the cast would turn -1 into a huge number when the form is chosen.
std::string countText(int count, const char* one, const char* many) {
    return fill(trn(one, many, static_cast<unsigned long>(count)), {std::to_string(count)});
}

// Takes a double so that a rate, bytes divided by seconds, can be given as well as a whole size.
// Units step by 1024: 1536 gives "1.5 KiB" and 5242880 gives "5.00 MiB", the largest unit used.
std::string bytesText(double bytes) {
    char buffer[32];
    if (bytes < 1024)
        std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f MiB", bytes / (1024.0 * 1024));
    return buffer;
}

std::string greetingSentence(int attempt, int attempts, const std::string& port,
                             uint32_t startBps) {
    // Attempts count from 0 here but from 1 in the text, so the first sentence has its 1 written
    // in and the other adds one: attempt 1 of 3 reads "attempt 2 of 3". Only the first names the
    // speed.
    if (attempt == 0)
        return fill(tr("Greeting the reader on {1} at {2} bps (attempt 1 of {3})."),
                    {port, std::to_string(startBps), std::to_string(attempts)});
    return fill(tr("No answer yet from the reader on {1}; greeting it again (attempt {2} of {3})."),
                {port, std::to_string(attempt + 1), std::to_string(attempts)});
}

namespace {

// The order of this list fixes what {1} to {5} mean, so each pattern given here must use the same
// numbering: saved, skipped, renamed, failed, not tried.
std::string summaryCounts(const char* pattern, const ImportSummary& summary) {
    return fill(pattern, {std::to_string(summary.saved), std::to_string(summary.skipped),
                          std::to_string(summary.renamed), std::to_string(summary.failed),
                          std::to_string(summary.notTried)});
}

// The counts, then the time and the mean rate (none when nothing came in).
std::string withTimeAndRate(const std::string& counts, double seconds, uint64_t bytes) {
    // Both must be above 0: without bytes there is no rate worth telling, and zero seconds would
    // be a division by zero. With 102400 bytes in 10 seconds the ending is "; 0:10, 10.0 KiB/s on
    // average."
    if (bytes > 0 && seconds > 0)
        return fill(
            tr("{1}; {2}, {3}/s on average."),
            {counts, elapsedText(seconds), bytesText(static_cast<double>(bytes) / seconds)});
    return fill(tr("{1}; {2}."), {counts, elapsedText(seconds)});
}

}  // namespace

std::string summarySentence(const ImportSummary& summary) {
    return summaryCounts(
        tr("Saved {1}, already there {2}, saved under a new name {3}, failed {4}, not tried {5}"),
        summary);
}

std::string elapsedText(double seconds) {
    // Rounds to the nearest second before splitting, so a carry reaches the minutes: 59.6 becomes
    // 60 and reads "1:00", not "0:60".
    long total = static_cast<long>(seconds + 0.5);
    char buffer[32];
    // Hours appear only from 3600 seconds on, and the minutes then get two digits: 3723 is 1 hour,
    // 62 % 60 = 2 minutes and 3 seconds, "1:02:03".
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    return buffer;
}

std::string timeLeftText(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    // Under a minute the estimate goes to the nearest ten seconds, never below 10: 44 gives 40, 57
    // gives 60, and 3 would give 0 but is raised to 10.
    if (total < 60)
        return fill(tr("about {1} s left"), {std::to_string(std::max(10L, (total + 5) / 10 * 10))});
    // From here on the nearest minute is enough. Minutes alone serve up to 89; 5400 seconds are 90
    // minutes and read "about 1 h 30 min left".
    const long minutes = (total + 30) / 60;
    if (minutes < 90) return fill(tr("about {1} min left"), {std::to_string(minutes)});
    char twoDigits[8];
    // Two digits for the minutes after the hours: 125 minutes give 2 and "05".
    std::snprintf(twoDigits, sizeof twoDigits, "%02ld", minutes % 60);
    return fill(tr("about {1} h {2} min left"), {std::to_string(minutes / 60), twoDigits});
}

std::string backupSentence(const BackupSummary& backup, int inFolder) {
    // The plural follows `inFolder`, the number right before the word, not the copies: "1 of 3
    // pictures".
    std::string sentence = "Backup " + printable(backup.folder) + ": " +
                           std::to_string(backup.copies) + " of " + std::to_string(inFolder) +
                           (inFolder == 1 ? " picture" : " pictures") + " copied and checked";
    // A failure is added to the count rather than replacing it, so the user still learns how many
    // copies were made before it.
    if (!backup.failure.empty()) sentence += "; it failed: " + backup.failure;
    return sentence + ".";
}

std::string summaryLine(const ImportSummary& summary, double seconds, uint64_t bytes) {
    return withTimeAndRate(summarySentence(summary), seconds, bytes);
}

std::string stoppedSummaryLine(const ImportSummary& summary, double seconds, uint64_t bytes) {
    const std::string counts = summaryCounts(
        tr("Stopped: saved {1}, already there {2}, saved under a new name {3}, failed {4}, not "
           "tried {5}"),
        summary);
    return withTimeAndRate(counts, seconds, bytes);
}

std::string outcomeMark(const PictureOutcome& outcome) {
    switch (outcome.kind) {
        case PictureOutcome::Kind::Saved:
            return tr("saved");
        case PictureOutcome::Kind::Skipped:
            return tr("already there");
        case PictureOutcome::Kind::SavedUnderNewName:
            // Only the part after the last slash is shown. Without a slash rfind gives npos, and
            // npos + 1 wraps to 0, so the whole path is taken as the name.
            return fill(tr("saved as {1}"),
                        {printable(outcome.path.substr(outcome.path.rfind('/') + 1))});
        case PictureOutcome::Kind::Failed:
            return tr("not saved");
        case PictureOutcome::Kind::NotTried:
            break;
    }
    return "";
}

std::string stickChangedSentence(const std::vector<std::string>& listed,
                                 const std::vector<std::string>& now, StickChangedAfter after) {
    const bool listing = after == StickChangedAfter::Listing;
    // The counts are compared first, and a difference returns from this block. The loop below
    // relies on that: it indexes `now` with positions of `listed`.
    if (listed.size() != now.size()) {
        const std::initializer_list<std::string> counts = {std::to_string(listed.size()),
                                                           std::to_string(now.size())};
        // The form follows the old count, as "picture" stands beside {1}; the new count in {2} has
        // no noun to agree with.
        if (listing)
            return fill(trn("The Memory Stick in the reader is not the one listed (it held {1} "
                            "picture, now {2}); its pictures are listed again.",
                            "The Memory Stick in the reader is not the one listed (it held {1} "
                            "pictures, now {2}); its pictures are listed again.",
                            listed.size()),
                        counts);
        return fill(trn("The Memory Stick in the reader is not the one being imported (it held {1} "
                        "picture, now {2}); nothing more was saved.",
                        "The Memory Stick in the reader is not the one being imported (it held {1} "
                        "pictures, now {2}); nothing more was saved.",
                        listed.size()),
                    counts);
    }
    // Names are compared by position, so the same names in another order count as a change too.
    // Only the first difference is told, numbered from 1: a mismatch at index 2 is picture 3.
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] == now[i]) continue;
        const std::initializer_list<std::string> names = {std::to_string(i + 1),
                                                          printable(listed[i]), printable(now[i])};
        if (listing)
            return fill(tr("The Memory Stick in the reader is not the one listed (picture {1} was "
                           "{2}, now {3}); its pictures are listed again."),
                        names);
        return fill(tr("The Memory Stick in the reader is not the one being imported (picture {1} "
                       "was {2}, now {3}); nothing more was saved."),
                    names);
    }
    return "";
}

std::string stickSwappedSentence(int number, const std::string& name) {
    return fill(tr("The Memory Stick in the reader is not the one being imported (picture {1}, "
                   "{2}, is not the picture saved from it); nothing more was saved."),
                {std::to_string(number), printable(name)});
}

std::string readerBackSentence(const std::string& device, size_t left) {
    // The form is chosen by `left`, which is the second value here, not the first.
    return fill(trn("The reader on {1} is back with the same Memory Stick; going on with {2} "
                    "picture.",
                    "The reader on {1} is back with the same Memory Stick; going on with {2} "
                    "pictures.",
                    left),
                {printable(device), std::to_string(left)});
}

std::string skippedSentence(int number, const std::string& path, SkipReason reason) {
    // Stands for a reason that none of the cases below covers, so the sentence still has the
    // number and the path.
    const char* pattern = tr("skipped picture {1}: {2}");
    switch (reason) {
        case SkipReason::AlreadyThere:
            pattern = tr("skipped picture {1}: {2} already exists, the same picture");
            break;
        case SkipReason::AppearedMeanwhile:
            pattern =
                tr("skipped picture {1}: {2} appeared while it was downloaded, the same "
                   "picture");
            break;
        case SkipReason::DeletedSince:
            pattern = tr("skipped picture {1}: imported before as {2}, its file was deleted since");
            break;
    }
    return fill(pattern, {std::to_string(number), printable(path)});
}

std::string savedUnderNewNameSentence(int number, const std::string& path,
                                      const std::string& taken) {
    return fill(tr("saved picture {1} as {2} (another picture had the name {3})"),
                {std::to_string(number), printable(path), printable(taken)});
}

std::string failedSentence(int number, const std::string& path, const std::string& reason) {
    // The path goes through printable, but the reason is put in as given, so the caller hands over
    // text ready to show.
    return fill(tr("cannot save picture {1} as {2}: {3}"),
                {std::to_string(number), printable(path), reason});
}

std::string closeIsSlowSentence(const std::string& where) {
    return fill(tr("The reader on {1} is slow to answer while the session closes; this takes up "
                   "to half a minute"),
                {where});
}

}  // namespace zorv::importer
