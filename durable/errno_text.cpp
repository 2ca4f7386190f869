#include "durable/errno_text.h"

#include <string.h>

namespace zorv::durable {

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r gives back its text, which may not be in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace zorv::durable
