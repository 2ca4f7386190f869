/*
 * Keeps arbitrary bytes printable as JSON: setText makes a field valid when it is stored, and
 * printJson replaces bad bytes in whatever was stored directly.
 */
#include "json_lines.h"

#include <nettle/base64.h>

#include <vector>

namespace zorv::cli {

namespace {

std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool validUtf8(const std::string& bytes) {
    try {
        // dump() is strict by default and throws type_error on invalid UTF-8, so the library
        // itself is the check.
        Json(bytes).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

std::string base64(const std::string& bytes) {
    std::vector<char> out(BASE64_ENCODE_RAW_LENGTH(bytes.size()));
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return std::string(out.begin(), out.end());
}

}  // namespace

void setText(Json& object, const std::string& field, const std::string& bytes) {
    if (validUtf8(bytes)) {
        object[field] = bytes;
        return;
    }
    // Dumping replaces the bad bytes, and parsing that text back gives a string that is valid.
    object[field] = Json::parse(dumped(Json(bytes)));  // each bad byte as U+FFFD
    object[field + "_base64"] = base64(bytes);
}

void printJson(Console& console, const Json& object) {
    console.result(dumped(object));
}

}  // namespace zorv::cli
