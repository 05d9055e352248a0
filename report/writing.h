// How the report writes numbers, names and codes.
#ifndef ZORVEX_REPORT_WRITING_H_
#define ZORVEX_REPORT_WRITING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image_format.h"

namespace report {

using d88::Grouped;
// "1 byte", "2,048 bytes"
std::string Plural(std::int64_t count, const char* one, const char* many);
using d88::Hex;
// Bytes as lowercase hex digits, two per byte.
std::string HexBytes(const char* bytes, std::size_t size);
// Printable ASCII as it is, a backslash as \\, every other byte as \xNN:
// nothing is lost and nothing can move the terminal.
std::string Escaped(const char* bytes, std::size_t size);
// A JSON string, quotes included, of bytes taken as UTF-8: every byte that
// is not part of a well-formed UTF-8 sequence becomes U+FFFD.
std::string JsonString(const char* bytes, std::size_t size);
std::string JsonString(const char* text);

// The word for a non-zero sector status ("data CRC error"), or null.
const char* StatusName(int status);

}  // namespace report

#endif  // ZORVEX_REPORT_WRITING_H_
