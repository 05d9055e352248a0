/*
 * Carries a pass's text to C streams and its items to files or memory. Put and Print both end in
 * the virtual Write, so formatting is the same for every destination. A failed text write shows
 * only at Flush, while an item's write reports at once.
 */
#include "pass/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pass {

void TextOut::Put(const char* text) { Write(text, std::strlen(text)); }

void TextOut::Print(const char* format, ...) {
  char line[512];
  std::va_list args;
  va_start(args, format);
  const int size = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (size < 0) return;
  // The terminator needs a byte too: 511 characters fit, 512 take the second formatting.
  if (static_cast<std::size_t>(size) < sizeof line) {
    Write(line, static_cast<std::size_t>(size));
    return;
  }
  // A line longer than most: formatted again, into room of its size.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  // The first vsnprintf used up the argument list, so it must be started afresh.
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  Write(text.data(), static_cast<std::size_t>(size));
}

void FileText::Write(const char* text, std::size_t size) { std::fwrite(text, 1, size, file_); }

bool FileText::Flush(int* error) {
  *error = std::fflush(file_) != 0 ? errno : 0;
  // The stream's error flag stays set, so an earlier failed Write is reported even when this flush
  // succeeds and `*error` is 0.
  return !std::ferror(file_);
}

bool FileWriter::MakeFolder(const char* folder, std::string* why) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::u8path(folder), error);
  if (error) *why = error.message();
  return !error;
}

bool FileWriter::Write(const std::string& path, const unsigned char* data, std::size_t size,
                       std::string* why) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(data, 1, size, out) == size;
  int error = errno;
  // Buffered bytes may reach the file only at closing, so a failure here counts; an earlier write
  // error keeps its own errno.
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // An incomplete file must not pass for a cut item.
    std::remove(path.c_str());
    *why = std::strerror(error);
  }
  return ok;
}

bool MemoryWriter::Write(const std::string& path, const unsigned char* data, std::size_t size,
                         std::string*) {
  std::vector<unsigned char> bytes(data, data + size);
  for (File& file : files_) {
    if (file.first == path) {
      // Replaced in place, so the file keeps its position in the order.
      file.second = std::move(bytes);
      return true;
    }
  }
  files_.emplace_back(path, std::move(bytes));
  return true;
}

}  // namespace pass
