// make_format_images DIR: writes the full 2HD disk of the format tests in
// every format the tool reads, as DIR/disk.d88, DIR/disk.hdm and so on, for
// measuring the tool on each.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/format_writers.h"
#include "tests/image_builder.h"

int main(int argc, char** argv) {
  using namespace testing_d88;
  if (argc != 2) {
    std::fputs("usage: make_format_images DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const Disk disk = Full2hdDisk();
  const std::pair<const char*, std::optional<Bytes>> images[] = {
      {"disk.d88", Build({disk})},
      {"disk.hdm", ToHdm(disk)},
      {"disk.fdi", ToFdi(disk)},
      {"disk.dim", ToDim(disk)},
      {"disk-r0.nfd", ToNfdR0(disk)},
      {"disk-r1.nfd", ToNfdR1(disk, {true, true, false})},
      {"disk.fdd", ToFdd(disk)},
      {"disk.dcp", ToDcp(disk)},
      {"disk.dip", ToDip(disk)},
      {"disk.imd", ToImd(disk)},
      {"disk-dcp.dcp", ToDcp(disk, {0x01, false})},
      {"disk-maps.imd", ToImd(disk, {true, false})},
      {"disk.td0", ToTd0(disk)},
      {"disk-packed.td0", ToTd0(disk, {Td0Compression::kNone, true, nullptr, true})},
      {"disk-lzw.td0", ToTd0(disk, {Td0Compression::kLzw})},
      {"disk-lzss.td0", ToTd0(disk, {Td0Compression::kLzss, true})},
      {"disk.hfe", ToHfe(disk)},
      {"disk-v3.hfe", ToHfe(disk, {3})},
  };
  for (const auto& [name, bytes] : images) {
    if (!bytes) return 1;
    WriteFile(dir / name, *bytes);
  }
  return 0;
}
