/*
 * Formats a double as its shortest round-tripping text through std::to_chars, writing zero of
 * either sign as "0".
 */
#include "platform/uikit/geometry.h"

#include <charconv>
#include <cmath>

namespace platform {

std::string formatNumber(double value) {
  if (value == 0) return "0";  // also -0
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace platform
