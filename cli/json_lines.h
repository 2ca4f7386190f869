// zorv's results as JSON, one object a line. Texts from the reader or the machine may be any
// bytes: "name" (or the field given) holds them as valid UTF-8, each byte that is not part of
// valid UTF-8 shown as U+FFFD, and then "name_base64" holds the exact bytes in base64.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "console.h"

namespace zorv::cli {

using Json = nlohmann::json;

// Sets object[field] to `bytes`, with object[field + "_base64"] when they are not valid UTF-8.
void setText(Json& object, const std::string& field, const std::string& bytes);
// The object on one line of stdout.
void printJson(Console& console, const Json& object);

}  // namespace zorv::cli
