// Reading back what a test's subject wrote, and writing what it is to find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

using Bytes = std::vector<uint8_t>;

// The whole file; false when it cannot be read.
bool readBytes(const std::string& path, Bytes* bytes);
// The whole file as text; "" when it cannot be read.
std::string readText(const std::string& path);
// Replaces the file's contents; false when it cannot be written.
bool writeText(const std::string& path, const std::string& text);
// Something is at `path` (a dangling symbolic link too).
bool exists(const std::string& path);
// The names in a folder, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& folder);
// The lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);

// Writes the plugin's settings file into `configDir` (the folder XDG_CONFIG_HOME names), as
// the plugin's own store writes it.
bool writePluginSettings(const std::string& configDir, const std::string& port, int speedIndex);

}  // namespace zorv::test
