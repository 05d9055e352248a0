// Drives D88Image with the input as the image and a sequence of calls with
// arguments of the fuzzer's choosing, checking what every result may be.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "fuzz/reader_ops.h"
#include "fuzz/scratch_file.h"

namespace {

std::string image_path;
unsigned char dest[fuzz::kDestSize];

void Check(bool condition) {
  if (!condition) std::abort();
}

// Where a read starts: a track index and the C, H and R of its first sector.
struct Start {
  int track, c, h, r;
};

Start ConsumeStart(FuzzedDataProvider& input) {
  using namespace fuzz;
  // Braced initialisation consumes the numbers in the order written.
  return Start{input.ConsumeIntegralInRange(kTrackMin, kTrackMax),
               input.ConsumeIntegralInRange(kIdMin, kIdMax),
               input.ConsumeIntegralInRange(kIdMin, kIdMax),
               input.ConsumeIntegralInRange(kIdMin, kIdMax)};
}

// True when a record as the walk shows it could be stored: byte-sized IDs,
// a 16-bit data size, and data in the file or a fill byte.
bool Plausible(const d88::RecordView& record) {
  return record.c() <= 255 && record.h() <= 255 && record.r() <= 255 && record.n() <= 255 &&
         record.data_size() >= 0 && record.data_size() <= 65535 && record.offset() >= 0 &&
         record.data_offset() >= -1 && record.fill() >= 0 && record.fill() <= 255;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  image_path = fuzz::MakeScratchDir() + "/image.d88";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  FuzzedDataProvider input(data, size);
  const auto image_size = input.ConsumeIntegral<std::uint32_t>();
  const std::vector<unsigned char> image = input.ConsumeBytes<unsigned char>(image_size);
  WriteWhole(image_path, image.data(), image.size());

  const char* format = FormatOfChoice(input.ConsumeIntegralInRange(0, kFormatCount - 1));

  d88::D88Image reader;
  // A file never fails to open as what its content tells; only a format
  // forced on it can fail, and then it says why.
  auto open = [&] {
    const bool opened = reader.Open(image_path.c_str(), format);
    Check(opened || (format != nullptr && !reader.FormatError().empty()));
  };
  open();
  // A bound on the calls keeps each input quick to run.
  for (int call = 0; call < kMaxCalls && input.remaining_bytes() > 0; ++call) {
    switch (input.ConsumeIntegralInRange<int>(0, kOpLast)) {
      case kOpOpen:
        open();
        break;
      case kOpClose:
        Check(reader.Open(nullptr));
        break;
      case kOpSelectDisk: {
        const int index = input.ConsumeIntegralInRange(kDiskIndexMin, kDiskIndexMax);
        const bool selected = reader.SelectDisk(index);
        Check(!selected || (index >= 0 && index < reader.DiskCount()));
        break;
      }
      case kOpSetSectorRange: {
        const int first = input.ConsumeIntegral<int>();
        reader.SetSectorRange(first, input.ConsumeIntegral<int>());
        break;
      }
      case kOpReadSector: {
        const Start at = ConsumeStart(input);
        const int n = input.ConsumeIntegralInRange(kIdMin, kIdMax);
        const int max_bytes = input.ConsumeIntegralInRange(kLengthMin, kLengthMax);
        const int got = reader.ReadSector(at.track, at.c, at.h, at.r, n, dest, max_bytes);
        Check(got >= 0 && got <= (max_bytes > 0 ? max_bytes : 0) && got <= 65535);
        break;
      }
      case kOpReadSectors: {
        const Start at = ConsumeStart(input);
        const int n = input.ConsumeIntegralInRange(kSizeCodeMin, kSizeCodeMax);
        const int length = input.ConsumeIntegralInRange(kLengthMin, kLengthMax);
        const int got = reader.ReadSectors(at.track, at.c, at.h, at.r, n, dest, length);
        Check(got >= 0 && got <= (length > 0 ? length : 0));
        break;
      }
      case kOpReadTrackIds: {
        const int track = input.ConsumeIntegralInRange(kTrackMin, kTrackMax);
        const int capacity = input.ConsumeIntegralInRange(kLengthMin, kLengthMax);
        const int got = reader.ReadTrackIds(track, dest, capacity);
        Check(got >= 0 && got % 4 == 0 && got <= (capacity > 0 ? capacity : 0));
        break;
      }
      case kOpQuery:
        Check(reader.DiskCount() >= 0 && reader.DiskCount() <= d88::kMaxDisks);
        Check(reader.MediaType() >= -1 && reader.MediaType() <= 255);
        Check(std::strlen(reader.DiskName()) <= 16);
        Check(!reader.ReadFailed());  // a regular file never fails to read
        Check(reader.Format() != nullptr);
        // Every note has a kind, a track or none, and words.
        for (const d88::Note& note : reader.DiskNotes()) {
          Check(note.kind != nullptr && *note.kind != '\0');
          Check(note.track >= -1 && note.track < d88::kTrackCount && !note.text.empty());
          Check(note.records >= 0);
        }
        for (const d88::Note& note : reader.ImageNotes()) Check(note.track == -1);
        break;
      case kOpWalkTrack: {
        const int track = input.ConsumeIntegralInRange(kTrackMin, kTrackMax);
        const int stop = input.ConsumeIntegralInRange(kWalkStopMin, kWalkStopMax);
        int visits = 0;
        const d88::WalkEnd end = reader.WalkTrack(track, [&](const d88::RecordView& record) {
          Check(Plausible(record));
          return ++visits >= stop;
        });
        Check(end != d88::WalkEnd::kStopped || visits == stop);
        Check(end != d88::WalkEnd::kAbsent || visits == 0);
        Check(visits <= 65535);
        break;
      }
    }
  }
  return 0;
}
