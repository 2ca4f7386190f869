// Scratch folders and whole-file helpers for the fuzz targets.
#pragma once

#include <string>
#include <vector>

#include "fuzz_input.h"

namespace zorv_fuzz {

// A folder of this process's own (made on first use, in /dev/shm when there is one, so
// that the many small writes and syncs of a fuzz run stay in memory), removed at exit.
const std::string& ProcessTempDir();
// `name` inside ProcessTempDir(), made when missing.
std::string TempSubdir(const char* name);

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);
// Empties a folder (recursively), keeping the folder.
void ClearDir(const std::string& path);
bool ReadWholeFile(const std::string& path, Bytes* bytes);
bool WriteWholeFile(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);

}  // namespace zorv_fuzz
