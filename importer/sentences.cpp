#include "importer/sentences.h"

#include <algorithm>
#include <cstdio>

#include "importer/errors.h"

namespace zorv::importer {

std::string countText(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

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
    const std::string of = " of " + std::to_string(attempts) + ").";
    if (attempt == 0)
        return "Greeting the reader on " + port + " at " + std::to_string(startBps) +
               " bps (attempt 1" + of;
    return "No answer yet from the reader on " + port + "; greeting it again (attempt " +
           std::to_string(attempt + 1) + of;
}

std::string summarySentence(const ImportSummary& summary) {
    return "Saved " + std::to_string(summary.saved) + ", already there " +
           std::to_string(summary.skipped) + ", saved under a new name " +
           std::to_string(summary.renamed) + ", failed " + std::to_string(summary.failed) +
           ", not tried " + std::to_string(summary.notTried);
}

std::string elapsedText(double seconds) {
    long total = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    return buffer;
}

std::string timeLeftText(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    if (total < 60)
        return "about " + std::to_string(std::max(10L, (total + 5) / 10 * 10)) + " s left";
    const long minutes = (total + 30) / 60;
    if (minutes < 90) return "about " + std::to_string(minutes) + " min left";
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "about %ld h %02ld min left", minutes / 60, minutes % 60);
    return buffer;
}

std::string backupSentence(const BackupSummary& backup, int inFolder) {
    std::string sentence = "Backup " + printable(backup.folder) + ": " +
                           std::to_string(backup.copies) + " of " + std::to_string(inFolder) +
                           (inFolder == 1 ? " picture" : " pictures") + " copied and checked";
    if (!backup.failure.empty()) sentence += "; it failed: " + backup.failure;
    return sentence + ".";
}

std::string summaryLine(const ImportSummary& summary, double seconds, uint64_t bytes) {
    std::string line = summarySentence(summary) + "; " + elapsedText(seconds);
    if (bytes > 0 && seconds > 0)
        line += ", " + bytesText(static_cast<double>(bytes) / seconds) + "/s on average";
    return line + ".";
}

std::string stoppedSummaryLine(const ImportSummary& summary, double seconds, uint64_t bytes) {
    std::string line = summaryLine(summary, seconds, bytes);
    line[0] = static_cast<char>(line[0] - 'A' + 'a');
    return "Stopped: " + line;
}

std::string outcomeMark(const PictureOutcome& outcome) {
    switch (outcome.kind) {
        case PictureOutcome::Kind::Saved:
            return "saved";
        case PictureOutcome::Kind::Skipped:
            return "already there";
        case PictureOutcome::Kind::SavedUnderNewName:
            return "saved as " + printable(outcome.path.substr(outcome.path.rfind('/') + 1));
        case PictureOutcome::Kind::Failed:
            return "not saved";
        case PictureOutcome::Kind::NotTried:
            break;
    }
    return "";
}

std::string stickChangedSentence(const std::vector<std::string>& listed,
                                 const std::vector<std::string>& now) {
    const std::string start = "The Memory Stick in the reader is not the one listed";
    const std::string end = "; its pictures are listed again.";
    if (listed.size() != now.size())
        return start + " (it held " +
               countText(static_cast<int>(listed.size()), "picture", "pictures") + ", now " +
               std::to_string(now.size()) + ")" + end;
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i] != now[i])
            return start + " (picture " + std::to_string(i + 1) + " was " + printable(listed[i]) +
                   ", now " + printable(now[i]) + ")" + end;
    return "";
}

std::string skippedSentence(int number, const std::string& path, SkipReason reason) {
    const std::string start = "skipped picture " + std::to_string(number) + ": ";
    switch (reason) {
        case SkipReason::AlreadyThere:
            return start + printable(path) + " already exists, the same picture";
        case SkipReason::AppearedMeanwhile:
            return start + printable(path) + " appeared while it was downloaded, the same picture";
        case SkipReason::DeletedSince:
            return start + "imported before as " + printable(path) + ", its file was deleted since";
    }
    return start + printable(path);
}

std::string savedUnderNewNameSentence(int number, const std::string& path,
                                      const std::string& taken) {
    return "saved picture " + std::to_string(number) + " as " + printable(path) +
           " (another picture had the name " + printable(taken) + ")";
}

std::string failedSentence(int number, const std::string& path, const std::string& reason) {
    return "cannot save picture " + std::to_string(number) + " as " + printable(path) + ": " +
           reason;
}

std::string closeIsSlowSentence(const std::string& where) {
    return "The reader on " + where +
           " is slow to answer while the session closes; this takes up to half a minute";
}

}  // namespace zorv::importer
