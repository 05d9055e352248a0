#include "formats/byte_source.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace d88 {

bool ByteSource::OpenFile(const char* path) {
  Close();
  failed_ = false;
  error_ = 0;
  // Unknown until the stream tells it: reads may go on to the end meanwhile.
  size_ = INT64_MAX;
  // Opening a FIFO would wait for a writer, and a FIFO cannot be positioned
  // anyway: it is no image, as a pipe is none.
  std::error_code ignored;
  if (std::filesystem::is_fifo(std::filesystem::u8path(path), ignored)) {
    error_ = ESPIPE;
    size_ = 0;
    return false;
  }
  errno = 0;
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) {
    error_ = errno;
    size_ = 0;
    return false;
  }
  // The window does the buffering; a second buffer in the stream would only
  // copy every byte twice.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // A pipe cannot be positioned, and every lookup positions the stream.
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    error_ = errno;
    Close();
    return false;
  }
  stream_position_ = 0;
  // The first bytes tell the format and hold the D88 headers: they stay in
  // the window for both.
  Fill(0, kWindowSize);
  if (!failed_) {
    // Only a position that a long holds can be read with standard streams,
    // so a size that ftell cannot tell is as large as it can be.
    if (std::fseek(file_, 0, SEEK_END) != 0) Fail();
    const long size = std::ftell(file_);
    size_ = size >= 0 ? size : LONG_MAX;
    stream_position_ = -1;
  }
  if (failed_) {
    Close();
    return false;
  }
  return true;
}

void ByteSource::OpenMemory(const unsigned char* data, std::int64_t size) {
  Close();
  failed_ = false;
  error_ = 0;
  memory_ = data;
  size_ = data != nullptr && size > 0 ? size : 0;
  window_ = data != nullptr ? data : buffer_;
  window_length_ = size_;
}

void ByteSource::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_ = nullptr;
  size_ = 0;
  window_ = buffer_;
  window_start_ = 0;
  window_length_ = 0;
  stream_position_ = -1;
}

int ByteSource::Read(std::int64_t offset, unsigned char* dest, int count) {
  if (offset < 0) return 0;
  int done = 0;
  while (done < count) {
    const int wanted = count - done < kWindowSize ? count - done : kWindowSize;
    const int got = Fill(offset + done, wanted);
    if (got == 0) break;
    std::memcpy(dest + done, window_ + (offset + done - window_start_), static_cast<size_t>(got));
    done += got;
  }
  return done;
}

const unsigned char* ByteSource::PeekSlow(std::int64_t offset, int count) {
  if (offset < 0 || Fill(offset, count) < count || failed_) return nullptr;
  return window_ + (offset - window_start_);
}

int ByteSource::Fill(std::int64_t offset, int count) {
  const std::int64_t window_end = window_start_ + window_length_;
  if (offset >= window_start_ && offset + count <= window_end) return count;
  // Nothing lies there, and the window keeps what it holds: the look for a
  // second disk at the end of the file must not drop the first disk's header.
  if (offset >= size_) return 0;
  if (file_ == nullptr) {
    // An image in memory stands whole in the window: only its end is short.
    const std::int64_t available = window_end - offset;
    return available <= 0 || offset < window_start_ ? 0 : static_cast<int>(available);
  }
  // Read the stream straight on where a walk goes on past the window: keep
  // what the window still holds from the offset on, or read through a short
  // gap rather than seek over it.
  std::int64_t start = offset;
  int kept = 0;
  if (offset >= window_start_ && offset < window_end) {
    kept = static_cast<int>(window_end - offset);
    std::memmove(buffer_, buffer_ + (offset - window_start_), static_cast<size_t>(kept));
  } else if (offset > window_end && offset - window_end < kWindowSize / 2 &&
             window_end == stream_position_) {
    start = window_end;
  }
  window_start_ = start;
  window_length_ = kept + ReadStream(start + kept, buffer_ + kept, kWindowSize - kept);
  const std::int64_t available = window_start_ + window_length_ - offset;
  if (available <= 0) return 0;
  return available < count ? static_cast<int>(available) : count;
}

int ByteSource::ReadStream(std::int64_t offset, unsigned char* dest, int count) {
  // Past the end there is nothing to read, and nothing to seek to: where a
  // long is 32 bits, a far offset could not even be sought.
  if (failed_ || offset >= size_) return 0;
  if (offset != stream_position_) {
    // A position that a long cannot hold cannot be sought with standard
    // streams; it is a failure to position, not an end of file.
    errno = offset > LONG_MAX ? EOVERFLOW : 0;
    if (offset > LONG_MAX || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
      Fail();
      return 0;
    }
  }
  errno = 0;
  const size_t got = std::fread(dest, 1, static_cast<size_t>(count), file_);
  if (got < static_cast<size_t>(count)) {
    if (std::ferror(file_)) Fail();
    // Seek again next time: that also clears the end-of-file indicator.
    stream_position_ = -1;
  } else {
    stream_position_ = offset + count;
  }
  return static_cast<int>(got);
}

void ByteSource::Fail() {
  failed_ = true;
  if (error_ == 0) error_ = errno;
  stream_position_ = -1;
}

}  // namespace d88
