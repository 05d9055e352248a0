// The bytes of an image, from a file or from memory: the one way that the
// reader's walks and the decoders read them. Every read is bounded by the
// image's size, and a failure to position or read the file is remembered.
#ifndef ZORVEX_FORMATS_BYTE_SOURCE_H_
#define ZORVEX_FORMATS_BYTE_SOURCE_H_

#include <cstdint>
#include <cstdio>

namespace d88 {

class ByteSource {
 public:
  static constexpr int kWindowSize = 64 * 1024;

  ByteSource() = default;
  ~ByteSource() { Close(); }
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Opens the file at `path` and reads its first window; false, with
  // Error() set, when it cannot be opened, positioned or read.
  bool OpenFile(const char* path);
  // Reads the `size` bytes at `data`, which the caller keeps until Close.
  void OpenMemory(const unsigned char* data, std::int64_t size);
  // Forgets the bytes; Failed() and Error() stay until the next open.
  void Close();
  bool IsOpen() const { return file_ != nullptr || memory_ != nullptr; }
  std::int64_t Size() const { return size_; }

  // Copies the `count` bytes at `offset` to `dest`, or as many as the image
  // holds there; returns how many: fewer only at the end or after a
  // failure. Nothing lies before offset 0.
  int Read(std::int64_t offset, unsigned char* dest, int count);
  // The `count` bytes at `offset`, in memory until the next read; null if
  // they cannot all be had. Inline: the walks call it for every record.
  const unsigned char* Peek(std::int64_t offset, int count) {
    const std::int64_t at = offset - window_start_;
    if (at >= 0 && at + count <= window_length_) return window_ + at;
    return PeekSlow(offset, count);
  }
  // The bytes in memory now, for a walk over the records that stand whole
  // in them: window()[0] is the image's byte at window_start().
  const unsigned char* window() const { return window_; }
  std::int64_t window_start() const { return window_start_; }
  std::int64_t window_length() const { return window_length_; }

  // True once seeking or reading the file has failed since it was opened.
  // The end of the file is not a failure.
  bool Failed() const { return failed_; }
  // The system's error number of the first failure to open, position or
  // read, 0 if none was given.
  int Error() const { return error_; }

 private:
  // Makes up to `count` (at most kWindowSize) bytes from `offset` stand in
  // the window and returns how many do: fewer only at the end of the image
  // or after a failure.
  int Fill(std::int64_t offset, int count);
  const unsigned char* PeekSlow(std::int64_t offset, int count);
  // Reads from the file at `offset`; every read of the file goes through it.
  int ReadStream(std::int64_t offset, unsigned char* dest, int count);
  void Fail();

  std::FILE* file_ = nullptr;
  const unsigned char* memory_ = nullptr;
  std::int64_t size_ = 0;
  bool failed_ = false;
  int error_ = 0;
  // window_[0] holds the image's byte at window_start_: the buffer's, or
  // the whole of an image in memory.
  const unsigned char* window_ = buffer_;
  std::int64_t window_start_ = 0;
  std::int64_t window_length_ = 0;
  std::int64_t stream_position_ = -1;  // -1: unknown, seek before reading
  unsigned char buffer_[kWindowSize];
};

}  // namespace d88

#endif  // ZORVEX_FORMATS_BYTE_SOURCE_H_
