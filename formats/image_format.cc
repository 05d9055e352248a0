/*
 * Turns numbers into display text and searches kImageFormats from its start, by name or by file
 * size, so the table's order decides which entry answers first.
 */
#include "formats/image_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace d88 {

std::string Grouped(std::int64_t value) {
  const bool negative = value < 0;
  // Digits from the right; the magnitude of INT64_MIN does not fit, so take
  // them from the negative value.
  std::string digits;
  int count = 0;
  // Runs once even for 0, which gives "0".
  do {
    const int digit = static_cast<int>(value % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (digit < 0 ? -digit : digit)));
    value /= 10;
    // The test for remaining digits prevents a leading comma: 100000 becomes ",000" with 100 left,
    // then "100,000" with nothing left.
    if (++count % 3 == 0 && value != 0) digits.insert(digits.begin(), ',');
  } while (value != 0);
  return negative ? "-" + digits : digits;
}

std::string Hex(std::int64_t value) {
  char text[24];
  // A negative value prints as its 64-bit two's complement, so -1 gives 16 f's; with "0x" and the
  // terminator that takes 19 of the 24 bytes.
  std::snprintf(text, sizeof text, "0x%02llx", static_cast<unsigned long long>(value));
  return text;
}

std::string RecordCountText(std::int64_t count) {
  return Grouped(count) + (count == 1 ? " record" : " records");
}

const ImageFormat* FindImageFormat(const char* name) {
  for (int i = 0; i < kImageFormatCount; ++i) {
    const ImageFormat* format = kImageFormats[i];
    if (std::strcmp(format->name, name) == 0) return format;
    // strcmp needs a real string, so the null check must come first.
    if (format->alias != nullptr && std::strcmp(format->alias, name) == 0) return format;
  }
  return nullptr;
}

bool IsImageFormatName(const char* name) { return FindImageFormat(name) != nullptr; }

std::string FormatSizeHint(std::int64_t file_size) {
  for (int i = 0; i < kImageFormatCount; ++i) {
    if (kImageFormats[i]->size_hint == nullptr) continue;
    std::string hint = kImageFormats[i]->size_hint(file_size);
    if (!hint.empty()) return hint;
  }
  return "";
}

}  // namespace d88
