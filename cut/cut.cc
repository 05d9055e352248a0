#include "cut/cut.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cut/items.h"
#include "d88/d88_image.h"

namespace cut {
namespace {

// "ファイルをオープンできません." in Shift_JIS, spelled in bytes so that the
// encoding of this source file cannot change it.
constexpr char kOpenFailure[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

d88::D88Image reader;
unsigned char read_buffer[kReadBufferSize];
// Bytes of the read buffer that reads may have written since it was zero.
int read_buffer_used = 0;

// The console of the pass that is running, and how it ends so far.
std::FILE* console_out = stdout;
std::FILE* console_err = stderr;
int exit_status = 0;

constexpr bool FitsReadBuffer(int skip, int length) {
  return skip >= 0 && length >= 0 && skip <= kReadBufferSize - length;
}

constexpr bool MusItemsFitReadBuffer() {
  for (const MusItem& item : kMusItems) {
    if (!FitsReadBuffer(item.skip, item.length)) return false;
  }
  return true;
}

static_assert(FitsReadBuffer(kDriverItem.skip, kDriverItem.length));
static_assert(MusItemsFitReadBuffer());

// Reports a failure that the pass goes on past, and fails the pass.
void Warn(const char* what, const char* reason) {
  // Keeps the order of both streams when they go to one place.
  std::fflush(console_out);
  std::fprintf(console_err, "zorvex: %s: %s\n", what, reason);
  exit_status = 1;
}

void WriteItem(const char* name, const unsigned char* data, int length) {
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr) {
    Warn(name, std::strerror(errno));
    return;
  }
  const size_t size = static_cast<size_t>(length);
  bool ok = std::fwrite(data, 1, size, out) == size;
  int error = errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // An incomplete file must not pass for a cut item.
    std::remove(name);
    Warn(name, std::strerror(error));
  }
}

}  // namespace

bool CutItem(const char* name, int track, int c, int h, int r, int n, int skip, int length) {
  if (!FitsReadBuffer(skip, length)) return false;
  if (skip + length > read_buffer_used) read_buffer_used = skip + length;
  if (reader.ReadSectors(track, c, h, r, n, read_buffer, skip + length) == 0) return false;
  std::fprintf(console_out, "cutting ... %s\n", name);
  WriteItem(name, read_buffer + skip, length);
  return true;
}

int Run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  console_out = out;
  console_err = err;
  exit_status = 0;
  if (argc != 2) {
    std::fputs("Usage: zorvex [d88file]\n", err);
    return 1;
  }
  const char* path = argv[1];
  if (!reader.Open(path)) {
    std::fputs(kOpenFailure, err);
    return 1;
  }
  // Every pass starts with the buffer zero, as a fresh process would.
  std::memset(read_buffer, 0, static_cast<size_t>(read_buffer_used));
  read_buffer_used = 0;
  reader.SelectDisk(0);
  reader.SetSectorRange(1, 5);

  const Item& driver = kDriverItem;
  CutItem(driver.name, driver.track, driver.c, driver.h, driver.r, driver.n, driver.skip,
          driver.length);
  int row = 0;
  for (const MusItem* item = kMusItems; item->track != 0; ++item) {
    char name[16];
    std::snprintf(name, sizeof name, "MUS%02d", row++);
    CutItem(name, item->track, item->track >> 1, item->track & 1, item->r, kItemSizeCode,
            item->skip, item->length);
  }

  if (reader.ReadFailed()) Warn(path, "read error");
  reader.Open(nullptr);
  const int flush_error = std::fflush(out) != 0 ? errno : 0;
  if (std::ferror(out)) {
    std::fprintf(err, "zorvex: standard output: %s\n",
                 flush_error != 0 ? std::strerror(flush_error) : "write error");
    exit_status = 1;
  }
  return exit_status;
}

}  // namespace cut
