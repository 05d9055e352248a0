// Paths from UTF-8 names and back, the same on every platform. On Windows a
// std::filesystem::path made from a narrow string, or read back as one, goes
// through the C library's code page and loses what that cannot hold: any
// name that is not ASCII goes through these instead.
#ifndef ZORVEX_TESTS_UTF8_PATH_H_
#define ZORVEX_TESTS_UTF8_PATH_H_

#include <filesystem>
#include <string>

namespace testing_d88 {

inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

// As the tool takes it on its command line: UTF-8 on Linux, and on Windows
// too, where the tool's manifest makes UTF-8 its code page.
inline std::string Utf8String(const std::filesystem::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// Names no Windows ANSI code page holds whole, and one that the Western
// ones do: Japanese, an emoji (beyond the Basic Multilingual Plane, so a
// surrogate pair in UTF-16), and accented Latin.
inline constexpr const char* kNonAsciiNames[] = {u8"ディスク", u8"disk😀", u8"Ünïcödé"};

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_UTF8_PATH_H_
