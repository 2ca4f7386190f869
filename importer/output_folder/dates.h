// A picture's date as the import uses it: the file's modification time, and the folder that
// `get --into` files it in.
#pragma once

#include <ctime>
#include <string>

namespace zorv::importer {

// Throws a usage CommandError unless `intoTemplate` is one --into takes: parts between "/"
// made of plain text and %Y, %m, %d, none empty, none "." or "..", none starting with "." and
// none absolute, so the folder it names is always inside the output folder. Empty is fine
// (no date folders).
void checkIntoTemplate(const std::string& intoTemplate);

// The folder of a checked template for the date `taken` ("2026/07/14").
std::string datedFolder(const std::string& intoTemplate, const std::tm& taken);

// Sets the modification time of the file at `path` (not following a link) to `taken`, a
// camera's local time without a zone, read as this computer's local time. 0 or the errno.
int setModificationTime(const std::string& path, const std::tm& taken);

}  // namespace zorv::importer
