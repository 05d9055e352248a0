// The whole cut pass on the sample image and on the worst-case image, and
// the same sector walks over an in-memory copy of the worst case as the
// floor; the list mode's text and JSON reports of the worst case, the JSON
// one at three sizes. Prints how far the pass stays above that floor, how
// the text report compares with the cut pass, and the JSON report's time per
// record at each size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/pass.h"
#include "cut/items.h"
#include "d88/d88_image.h"
#include "pass/pass.h"
#include "tests/image_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_d88::Bytes;

struct Fixture {
  testing_d88::TempDir dir;
  fs::path sample = dir.Write("sample.d88", testing_d88::SampleImage());
  Bytes worst_case_bytes = testing_d88::WorstCaseImage();
  fs::path worst_case = dir.Write("worst-case.d88", worst_case_bytes);
  fs::path quarter = dir.Write("quarter.d88", testing_d88::WorstCaseImage(65536 / 4));
  fs::path half = dir.Write("half.d88", testing_d88::WorstCaseImage(65536 / 2));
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

void Pass(benchmark::State& state, const fs::path& image, std::vector<std::string> options = {}) {
  bench::TimePass(state, Shared().work, Shared().console, image, std::move(options));
}

void BM_CutSample(benchmark::State& state) { Pass(state, Shared().sample); }
void BM_CutWorstCase(benchmark::State& state) { Pass(state, Shared().worst_case); }
void BM_ListWorstCase(benchmark::State& state) { Pass(state, Shared().worst_case, {"-l"}); }

// The JSON report of worst cases of 16,384, 32,768 and 65,535 records a
// track: its time per record should not grow with the records.
void BM_ListJson(benchmark::State& state) {
  const fs::path* images[] = {&Shared().quarter, &Shared().half, &Shared().worst_case};
  Pass(state, *images[state.range(0)], {"-l", "--json"});
  const std::int64_t records[] = {65536 / 4, 65536 / 2, 65535};
  state.counters["records"] = static_cast<double>(7 * records[state.range(0)]);
}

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
  static unsigned char buffer[pass::kReadBufferSize];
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
BENCHMARK(BM_ListWorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Keeps the times of the runs it reports, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        seconds_[run.run_name.str()] = seconds;
        const auto records = run.counters.find("records");
        if (records != run.counters.end()) {
          per_record_.emplace_back(static_cast<std::int64_t>(records->second),
                                   seconds / records->second);
        }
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
    const auto list = seconds_.find("BM_ListWorstCase");
    if (list != seconds_.end() && pass->second > 0) {
      std::printf("worst-case text report / cut pass: %.2fx (%.2f ms / %.2f ms)\n",
                  list->second / pass->second, list->second * 1e3, pass->second * 1e3);
    }
    for (const auto& [records, seconds] : per_record_) {
      std::printf("JSON report: %.1f ns a record over %lld records\n", seconds * 1e9,
                  static_cast<long long>(records));
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::vector<std::pair<std::int64_t, double>> per_record_;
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
