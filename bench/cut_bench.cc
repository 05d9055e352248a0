// The whole cut pass on the sample image and on the worst-case image, and
// the same sector walks over an in-memory copy of the worst case as the
// floor. Prints how far the pass stays above that floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "cli/command_line.h"
#include "cut/cut.h"
#include "cut/items.h"
#include "d88/d88_image.h"
#include "tests/image_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_d88::Bytes;

struct Fixture {
  testing_d88::TempDir dir;
  fs::path sample = dir.Write("sample.d88", testing_d88::SampleImage());
  Bytes worst_case_bytes = testing_d88::WorstCaseImage();
  fs::path worst_case = dir.Write("worst-case.d88", worst_case_bytes);
  fs::path work = dir.path() / "work";
  std::FILE* console = std::tmpfile();

  Fixture() {
    fs::create_directory(work);
    fs::current_path(work);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void CutPass(benchmark::State& state, const fs::path& image) {
  std::string program = "zorvex";
  std::string path = image.string();
  char* argv[] = {program.data(), path.data(), nullptr};
  for (auto _ : state) {
    // Each pass writes into an empty directory, as a run of the tool does
    // the first time; replacing files costs more on some file systems.
    state.PauseTiming();
    for (const auto& entry : fs::directory_iterator(Shared().work)) fs::remove(entry.path());
    std::rewind(Shared().console);
    state.ResumeTiming();
    if (cli::Main(2, argv, Shared().console, Shared().console) != 0) {
      state.SkipWithError("the cut pass failed");
      break;
    }
  }
}

void BM_CutSample(benchmark::State& state) { CutPass(state, Shared().sample); }
void BM_CutWorstCase(benchmark::State& state) { CutPass(state, Shared().worst_case); }

// ReadSector over the bytes of disk 0, walking the track from its first
// record as the reader does, with no stream in between.
int MemoryReadSector(const Bytes& image, int track, int c, int h, int r, int n, unsigned char* dest,
                     int max_bytes) {
  const std::int32_t offset = d88::ReadI32Le(image.data() + 32 + 4 * track);
  if (offset <= 0 || offset > d88::ReadI32Le(image.data() + 28)) return 0;
  std::size_t at = static_cast<std::size_t>(offset);
  for (int i = 0; at + 16 <= image.size(); ++i) {
    const unsigned char* header = image.data() + at;
    const int count = d88::ReadU16Le(header + 4);
    const int size = d88::ReadU16Le(header + 14);
    if (count == 0) return 0;
    at += 16;
    if (header[0] == c && header[1] == h && header[2] == r && header[3] == n) {
      const std::size_t k = std::min<std::size_t>(
          {static_cast<std::size_t>(size), static_cast<std::size_t>(max_bytes), image.size() - at});
      std::memcpy(dest, image.data() + at, k);
      return static_cast<int>(k);
    }
    at += static_cast<std::size_t>(size);
    if (i >= count - 1) return 0;
  }
  return 0;
}

int MemoryReadSectors(const Bytes& image, int track, int c, int h, int r, unsigned char* dest,
                      int length) {
  int done = 0;
  while (done < length) {
    const int step = std::min(1024, length - done);
    if (MemoryReadSector(image, track, c, h, r, cut::kItemSizeCode, dest + done, step) < step)
      break;
    done += step;
    if (r == 5) {
      ++track;
      c += h;
      h ^= 1;
      r = 1;
    } else {
      ++r;
    }
  }
  return done;
}

void BM_MemoryWalkWorstCase(benchmark::State& state) {
  const Bytes& image = Shared().worst_case_bytes;
  static unsigned char buffer[cut::kReadBufferSize];
  for (auto _ : state) {
    const cut::Item& driver = cut::kDriverItem;
    int total = MemoryReadSectors(image, driver.track, driver.c, driver.h, driver.r, buffer,
                                  driver.skip + driver.length);
    for (const cut::MusItem* item = cut::kMusItems; item->track != 0; ++item) {
      total += MemoryReadSectors(image, item->track, item->track >> 1, item->track & 1, item->r,
                                 buffer, item->skip + item->length);
    }
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_CutSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CutWorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryWalkWorstCase)->Unit(benchmark::kMillisecond);

// Keeps the times of the runs it reports, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.run_name.function_name] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    const auto pass = seconds_.find("BM_CutWorstCase");
    const auto floor = seconds_.find("BM_MemoryWalkWorstCase");
    if (pass == seconds_.end() || floor == seconds_.end() || floor->second <= 0) return;
    std::printf("worst-case cut pass / in-memory walk: %.2fx (%.2f ms / %.2f ms)\n",
                pass->second / floor->second, pass->second * 1e3, floor->second * 1e3);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
