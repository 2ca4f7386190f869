/*
 * Small file helpers that report an I/O failure through what they return, so a test can assert on
 * it. Text goes through the same binary path as bytes, so newlines and zero bytes come back
 * exactly as they were written.
 */
#include "files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host_interface/host_contract.h"

namespace zorv::test {
namespace fs = std::filesystem;

bool readBytes(const std::string& path, Bytes* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string readText(const std::string& path) {
    Bytes bytes;
    if (!readBytes(path, &bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so an error that shows up only then, such as a full disk, is
    // still seen by the test of fail() below.
    out.close();
    return !out.fail();
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // The link itself is looked at, not its target. An error other than "not found", such as a
    // denied permission, gives another type and so counts as existing.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    // A final newline adds no empty line: "a\nb\n" gives two entries, while "a\n\nb" gives three.
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

bool writePluginSettings(const std::string& configDir, const std::string& port, int speedIndex) {
    return writeText(
        configDir + "/" ZORV_SETTINGS_FILE,
        "2 line(s):\nserialport = " + port + "\nspeed = " + std::to_string(speedIndex) + "\n");
}

}  // namespace zorv::test
