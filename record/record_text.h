// The import record's text form, and nothing about files.
//
//   zorv import record 1
//   <reader name> TAB <file name> TAB <size> TAB <sha-256> TAB <fingerprint> LF   (per picture)
//   end <number of pictures> LF
//
// Version 2 is the same but that a fingerprint taken from the file's own EXIF thumbnail is
// written "exif:" and its 128 digits; a record is written as version 2 only when it holds
// such a fingerprint, so that a record without one stays readable by an older zorv.
//
// Version 3 is version 2 with one more line before the end line, "sequence <N>": the next
// number of the sequence that file names from a template count (`get --name` with %n). A
// record is written as version 3 only when it holds that number.
//
// Names are percent-encoded: every byte below '!', above '~', and '%' itself becomes %XX
// (upper-case hex), so a name of any bytes (tabs, line ends, control bytes, non-UTF-8) comes
// back exactly. The size is decimal, the SHA-256 64 and the fingerprint 128 lower-case hex
// digits, "-" when there is no fingerprint. Every field has one spelling only, so a record read
// and written again is the same bytes; the end line tells a cut-off record from a whole one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/record_entry.h"

namespace zorv::record {

constexpr int kRecordVersion = 1;
constexpr int kRecordVersionWithFileFingerprints = 2;
constexpr int kRecordVersionWithSequence = 3;

std::string lowerHex(const uint8_t* bytes, size_t count);

std::string encodeName(const std::string& name);
// False when `text` is not exactly what EncodeName writes.
bool decodeName(const std::string& text, std::string* name);

// `nextSequence`: the sequence line's number, none for no line.
std::string formatRecord(const std::vector<RecordEntry>& entries,
                         std::optional<uint64_t> nextSequence = std::nullopt);

struct ParsedRecord {
    enum class Status { Ok, UnknownVersion, Damaged };
    Status status = Status::Damaged;
    std::vector<RecordEntry> entries;  // only with Ok
    std::optional<uint64_t> nextSequence;  // only with Ok, from a version 3 record
    int version = 0;                   // with UnknownVersion
    size_t line = 0;                   // with Damaged: the first bad line, from 1
    std::string problem;               // with Damaged: what is wrong there, a phrase
};

// Reads the whole text of a record. Two entries for one file name are damage too.
ParsedRecord parseRecord(const std::string& text);

}  // namespace zorv::record
