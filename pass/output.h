// Where a pass writes: its console text and the items it cuts, to the file
// system and standard streams or to memory, so that any caller can run a
// pass without a file per input.
#ifndef ZORVEX_PASS_OUTPUT_H_
#define ZORVEX_PASS_OUTPUT_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Lets the compiler check the arguments of a printf-like member function.
// MinGW's printf is the system's, whose checks differ: it goes unchecked.
#if defined(__GNUC__) && !defined(__MINGW32__)
#define ZORVEX_PRINTF_LIKE(format_at, first_at) __attribute__((format(printf, format_at, first_at)))
#else
#define ZORVEX_PRINTF_LIKE(format_at, first_at)
#endif

namespace pass {

// A stream of text lines: a console stream, or memory.
class TextOut {
 public:
  virtual ~TextOut() = default;
  virtual void Write(const char* text, std::size_t size) = 0;
  // Hands on what is buffered; false, with the system's error number in
  // `*error` (0 when it gave none), once anything written could not be.
  virtual bool Flush(int* error) = 0;

  void Put(const std::string& text) { Write(text.data(), text.size()); }
  void Put(const char* text);
  void Print(const char* format, ...) ZORVEX_PRINTF_LIKE(2, 3);
};

class FileText : public TextOut {
 public:
  explicit FileText(std::FILE* file) : file_(file) {}
  void Write(const char* text, std::size_t size) override;
  bool Flush(int* error) override;

 private:
  std::FILE* file_;
};

class StringText : public TextOut {
 public:
  void Write(const char* text, std::size_t size) override { text_.append(text, size); }
  bool Flush(int* error) override {
    *error = 0;
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Where the cut puts the items' files.
class ItemWriter {
 public:
  virtual ~ItemWriter() = default;
  // Makes the folder that the items go to, with its parents; false, with
  // the reason in `*why`, when it cannot be made.
  virtual bool MakeFolder(const char* folder, std::string* why) = 0;
  // Writes `path` (NAME, or FOLDER/NAME) whole; false, with the reason in
  // `*why`, when it cannot be, and then nothing of it is left behind.
  virtual bool Write(const std::string& path, const unsigned char* data, std::size_t size,
                     std::string* why) = 0;
};

// The file system, through the standard streams: each file created or
// truncated, written in one call and closed at once.
class FileWriter : public ItemWriter {
 public:
  bool MakeFolder(const char* folder, std::string* why) override;
  bool Write(const std::string& path, const unsigned char* data, std::size_t size,
             std::string* why) override;
};

// Memory: every file in the order written, a path written again replaced.
class MemoryWriter : public ItemWriter {
 public:
  bool MakeFolder(const char*, std::string*) override { return true; }
  bool Write(const std::string& path, const unsigned char* data, std::size_t size,
             std::string* why) override;
  using File = std::pair<std::string, std::vector<unsigned char>>;
  const std::vector<File>& files() const { return files_; }

 private:
  std::vector<File> files_;
};

}  // namespace pass

#endif  // ZORVEX_PASS_OUTPUT_H_
