// cut_floor IMAGE: the least a cut of a D88 image can cost, as the yardstick
// of the tool's whole-process figures. It maps the image into memory and
// does what the cut does with it, the same twelve items and the same files
// and lines, but with no reader between: every sector lookup walks its
// track from the first record over the mapped bytes, nothing is kept from
// one lookup to the next, and nothing is checked that the benchmark images
// do not need. It uses the C library alone, so that it starts as a C program.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cut/items.h"
#include "formats/layout.h"

namespace {

const unsigned char* image = nullptr;
std::size_t image_size = 0;
unsigned char buffer[cut::LargestItemRun()];

// Copies up to `max_bytes` of the first record of disk 0's `track` with the
// sector ID (c, h, r, n), walking the track from its first record; returns
// the bytes copied, -1 when there is no such record.
int ReadSector(int track, int c, int h, int r, int n, unsigned char* dest, int max_bytes) {
  if (image_size < static_cast<std::size_t>(d88::kDiskHeaderSize)) return -1;
  const std::int32_t offset = d88::ReadI32Le(image + 32 + 4 * track);
  if (offset <= 0 || offset > d88::ReadI32Le(image + 28)) return -1;
  std::size_t at = static_cast<std::size_t>(offset);
  for (int i = 0; at + d88::kSectorHeaderSize <= image_size; ++i) {
    const unsigned char* header = image + at;
    const int count = d88::ReadU16Le(header + d88::kSectorCountOffset);
    if (count == 0) return -1;
    const int size = d88::ReadU16Le(header + d88::kDataSizeOffset);
    at += d88::kSectorHeaderSize;
    if (header[0] == c && header[1] == h && header[2] == r && header[3] == n) {
      std::size_t copied = static_cast<std::size_t>(size < max_bytes ? size : max_bytes);
      if (copied > image_size - at) copied = image_size - at;
      std::memcpy(dest, image + at, copied);
      return static_cast<int>(copied);
    }
    at += static_cast<std::size_t>(size);
    if (i >= count - 1) return -1;
  }
  return -1;
}

void CutItem(const cut::Item& item) {
  const int length = item.skip + item.length;
  int track = item.track, c = item.c, h = item.h, r = item.r;
  int done = 0;
  while (done < length) {
    const int step = length - done < 128 << item.n ? length - done : 128 << item.n;
    const int got = ReadSector(track, c, h, r, item.n, buffer + done, step);
    if (got < 0 && done == 0) return;
    if (got < step) {
      done += got > 0 ? got : 0;
      break;
    }
    done += step;
    if (r == cut::kLastSector) {
      ++track;
      c += h;
      h ^= 1;
      r = cut::kFirstSector;
    } else {
      ++r;
    }
  }
  if (done < length) std::memset(buffer + done, 0, static_cast<std::size_t>(length - done));
  std::printf("cutting ... %s\n", item.name);
  std::FILE* out = std::fopen(item.name, "wb");
  if (out == nullptr) return;
  std::fwrite(buffer + item.skip, 1, static_cast<std::size_t>(item.length), out);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cut_floor IMAGE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  image_size = static_cast<std::size_t>(status.st_size);
  if (image_size > 0) {
    void* mapped = mmap(nullptr, image_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      std::perror(argv[1]);
      return 1;
    }
    image = static_cast<const unsigned char*>(mapped);
  }
  cut::ForEachItem(CutItem);
  close(fd);
  return 0;
}
