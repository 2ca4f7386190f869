// The text of an errno, for the sentences zorv tells.
#pragma once

#include <string>

namespace zorv::durable {

// strerror's text, safe to call from any thread.
std::string errnoText(int error);

}  // namespace zorv::durable
