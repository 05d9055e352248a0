/*
 * Turns counts, raw bytes and status codes into text for the report. The byte functions take an
 * explicit size, so a zero byte in the data does not end it; the one-argument JsonString stops at
 * the first zero. Escaped leaves unprintable bytes to HexBytes, and JsonString asks Utf8Length at
 * each position whether to copy, escape or replace. Nothing is kept between calls.
 */
#include "report/writing.h"

#include <cstdio>
#include <cstring>

namespace report {

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return Grouped(count) + " " + (count == 1 ? one : many);
}

std::string HexBytes(const char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // Plain char may be signed; without the cast, 0xe0 could shift to a negative index into
    // kDigits.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Escaped(const char* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Doubling keeps the output unambiguous: a newline byte gives \x0a, while those four
    // characters in the data give \\x0a.
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x" + HexBytes(bytes + i, 1);
    }
  }
  return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at `p`, or 0.
std::size_t Utf8Length(const unsigned char* p, std::size_t size) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so a lead byte at the very end returns 0 before p[1] is read.
  if (size < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const char* bytes, std::size_t size) {
  std::string text = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size;) {
    const unsigned char byte = p[i];
    const std::size_t length = Utf8Length(p + i, size - i);
    if (length == 0) {
      // These bytes are U+FFFD in UTF-8. Only one byte is skipped, so a cut-off e2 82 gives two of
      // them, and a good character right after a stray lead byte is still found.
      text += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      text += escape;
    } else {
      text.append(bytes + i, length);
    }
    i += length;
  }
  return text + "\"";
}

std::string JsonString(const char* text) { return JsonString(text, std::strlen(text)); }

const char* StatusName(int status) {
  switch (status) {
    case 0xa0:
      return "ID CRC error";
    case 0xb0:
      return "data CRC error";
    case 0xe0:
      return "missing address mark";
    case 0xf0:
      return "missing data mark";
    default:
      return nullptr;
  }
}

}  // namespace report
