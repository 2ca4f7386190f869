// File names from a template (`get --name`): the date taken, the reader's name, the picture's
// number on the stick and a sequence that goes on from import to import.
//
//   %Y %m %d %H %M %S   the date taken (its year, month, ... as digits)
//   %f                  the reader's name made safe as a file name, without its extension
//   %F                  the same with its extension
//   %i                  the picture's number on the stick
//   %n, %4n             the sequence number (at least 4 digits: 0007)
//   %%                  a % sign
//
// The reader's extension (".JPG") ends the name unless the template holds %F.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zorv::importer {

// Throws a usage CommandError unless `nameTemplate` is one --name takes: known fields only,
// no "/" and no control character in its text, not starting with "." (a hidden file), and
// with room for its fields within a file name's 255 bytes. Empty is fine (the reader's names).
void checkNameTemplate(const std::string& nameTemplate);

bool templateCountsSequence(const std::string& nameTemplate);
// Whether it names the picture by its date (%Y %m %d %H %M %S).
bool templateUsesDate(const std::string& nameTemplate);

struct NameFields {
    std::tm taken{};       // the date taken, or the time of arrival when the picture has none
    std::string flatName;  // the reader's name made safe (file_names.h), with its extension
    int number = 0;        // on the stick, from 1
    uint64_t sequence = 0;
};

// The file name of a checked template for these fields; a long reader's name is cut (on a
// character boundary) so that the name stays within 255 bytes.
std::string nameFromTemplate(const std::string& nameTemplate, const NameFields& fields);

}  // namespace zorv::importer
