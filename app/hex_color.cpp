/*
 * Turns a hex color text such as "#FF8800" into red, green, blue and alpha components from 0 to
 * 255, and then into a platform color. hexColorComponents splits the text into code points and
 * trims non-alphanumeric ones from both ends. It accepts only 3, 6 or 8 remaining code points,
 * then reads the trimmed bytes with scanHex as one number that is split into channels.
 */
#include "app/hex_color.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <vector>

#include "platform/foundation/bytes.h"

namespace {

// One decoded character and its byte range in the source text, end exclusive.
struct CodePoint {
  std::size_t begin, end;  // byte offsets
  UChar32 value;
};

// Ill-formed UTF-8 counts as one replacement character per bad sequence.
std::vector<CodePoint> codePoints(std::string_view text) {
  std::vector<CodePoint> points;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one sequence and leaves c negative when that sequence is ill-formed.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    points.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(i), c});
  }
  return points;
}

// Letters, marks and numbers: the platform's alphanumeric set.
bool isAlphanumeric(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// An optional 0x prefix, then hexadecimal digits up to the first other character. The texts
// scanned hold at most eight characters, so the value cannot overflow.
std::uint64_t scanHex(std::string_view text) {
  std::size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const auto digit = platform::hexDigitValue(text[i]);
    if (!digit) break;
    value = (value << 4) | static_cast<std::uint64_t>(*digit);
  }
  return value;
}

}  // namespace

HexColorComponents hexColorComponents(std::string_view text) {
  const auto points = codePoints(text);
  std::size_t first = 0, last = points.size();
  while (first < last && !isAlphanumeric(points[first].value)) ++first;
  while (last > first && !isAlphanumeric(points[last - 1].value)) --last;
  const std::size_t count = last - first;
  // The count is checked before points[first] is read, so an empty text or one made only of
  // punctuation returns here.
  if (count != 8 && count != 6 && count != 3) return {};
  const std::string_view trimmed = text.substr(points[first].begin, points[last - 1].end - points[first].begin);

  const std::uint64_t v = scanHex(trimmed);
  const auto byte = [](std::uint64_t x) { return static_cast<std::uint32_t>(x & 0xFF); };
  // One digit is widened by 17, so F gives 255 and 8 gives 136.
  const auto nibble = [](std::uint64_t x) { return static_cast<std::uint32_t>(x & 0xF) * 17; };
  switch (count) {
    case 8:
      // Eight digits put alpha first: 80FF0000 gives red 255, green 0, blue 0 and alpha 128.
      return {byte(v >> 16), byte(v >> 8), byte(v), byte(v >> 24)};
    case 6:
      return {byte(v >> 16), byte(v >> 8), byte(v), 255};
    case 3:
      return {nibble(v >> 8), nibble(v >> 4), nibble(v), 255};
    default:
      return {};
  }
}

platform::UIColor UIColorWithHexString(std::string_view text) {
  const auto c = hexColorComponents(text);
  return platform::UIColor::colorWithRed(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}
