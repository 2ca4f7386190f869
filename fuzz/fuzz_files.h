// Scratch folders and whole-file helpers for the fuzz targets.
#pragma once

#include <string>
#include <vector>

#include "fuzz_input.h"

namespace zorv::fuzz {

// A folder of this process's own (made on first use, in /dev/shm when there is one, so
// that the many small writes and syncs of a fuzz run stay in memory), removed at exit.
const std::string& processTempDir();
// `name` inside processTempDir(), made when missing.
std::string tempSubdir(const char* name);

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);
// Empties a folder (recursively), keeping the folder.
void clearDir(const std::string& path);
bool readWholeFile(const std::string& path, Bytes* bytes);
bool writeWholeFile(const std::string& path, const Bytes& bytes);
bool exists(const std::string& path);

}  // namespace zorv::fuzz
