// The words every face of zorv uses for amounts and for the end of an import, so the command
// line and the window say the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "importer/events.h"

namespace zorv::importer {

// "1 picture", "2 pictures" from "{1} picture", "{1} pictures": the form for `count` in the
// user's language, with the number in place of {1}.
std::string countText(int count, const char* one, const char* many);
// "512 B", "12.3 KiB", "4.20 MiB"
std::string bytesText(double bytes);
// What greeting `attempt` (from 0) of `attempts` of the reader on `port` is: "Greeting the
// reader on serial1 at 9600 bps (attempt 1 of 3).", then "No answer yet from ...".
std::string greetingSentence(int attempt, int attempts, const std::string& port, uint32_t startBps);
// What became of the pictures of an import, without the time and the full stop: "Saved 2,
// already there 1, saved under a new name 0, failed 0, not tried 0".
std::string summarySentence(const ImportSummary& summary);
// "0:07", "1:02:03"
std::string elapsedText(double seconds);
// An estimate of the time left, rounded as far as it can be trusted: "about 40 s left",
// "about 12 min left", "about 2 h 05 min left".
std::string timeLeftText(double seconds);
// The summary with the import's time and mean rate (none when nothing came in), and the full
// stop: "Saved 2, ..., not tried 0; 1:02, 10.8 KiB/s on average."
// What a backup folder holds of the `inFolder` pictures of the run that are in the folder.
std::string backupSentence(const BackupSummary& backup, int inFolder);
std::string summaryLine(const ImportSummary& summary, double seconds, uint64_t bytes);

// The summary of an import that a stop ended: "Stopped: saved 1, already there 0, ..., not
// tried 2; 0:07, 10.8 KiB/s on average."
std::string stoppedSummaryLine(const ImportSummary& summary, double seconds, uint64_t bytes);
// What became of a picture in a word or two, as a window marks it under its name: "saved",
// "already there", "saved as DSC00001-2.JPG", "not saved"; empty for one not tried.
std::string outcomeMark(const PictureOutcome& outcome);
// Why the stick in the reader is not the one listed before (`listed`: the names then, `now`:
// the names now), as a sentence; empty when it is the same: the same count and names. After
// a listing the new stick's pictures are listed again; an import ends, saving nothing more.
enum class StickChangedAfter { Listing, Import };
std::string stickChangedSentence(const std::vector<std::string>& listed,
                                 const std::vector<std::string>& now,
                                 StickChangedAfter after = StickChangedAfter::Listing);
// When the names are the same but a picture saved from the stick is not the one the reader has
// under its number now (a camera numbers the pictures of every stick alike).
std::string stickSwappedSentence(int number, const std::string& name);
// "The reader on /dev/ttyUSB0 is back with the same Memory Stick; going on with 12 pictures."
std::string readerBackSentence(const std::string& device, size_t left);

// What became of one picture, as every face says it (the command line puts "zorv: " before
// and its advice after):
// "skipped picture 3: <path> already exists, the same picture"
std::string skippedSentence(int number, const std::string& path, SkipReason reason);
// "saved picture 3 as <path> (another picture had the name <taken>)"
std::string savedUnderNewNameSentence(int number, const std::string& path,
                                      const std::string& taken);
// "cannot save picture 3 as <path>: <reason>"
std::string failedSentence(int number, const std::string& path, const std::string& reason);
// "The reader on <where> is slow to answer while the session closes; this takes up to half a
// minute"
std::string closeIsSlowSentence(const std::string& where);

}  // namespace zorv::importer
