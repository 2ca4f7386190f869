/*
 * Makes text fit for one-line messages by dropping trailing line ends or escaping control bytes.
 */
#include "importer/errors.h"

namespace zorv::importer {

std::string trimmed(const std::string& text) {
    size_t end = text.find_last_not_of("\r\n");
    // npos means the text is empty or nothing but line ends.
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 0x80 up pass unchanged; 0x1b becomes \x1b.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace zorv::importer
