// Reading the items of, cutting and listing the same 2HD disk stored in
// every format, against the same disk as a D88: prints each format's time as
// a multiple of the D88's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/pass.h"
#include "cut/items.h"
#include "d88/d88_image.h"
#include "pass/pass.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_d88::Bytes;
using testing_d88::Disk;

// One row of the table below. `name` is the extension of the image file, the key in
// Fixture::images and the part after the slash in each benchmark's name, so no two rows may share
// one.
struct Format {
  const char* name;
  // A plain function pointer: only a function taking just the disk, or a lambda without captures,
  // fits. A writer with further defaulted parameters needs a wrapper.
  std::optional<Bytes> (*write)(const Disk&);
};

std::optional<Bytes> D88(const Disk& disk) { return testing_d88::Build({disk}); }
std::optional<Bytes> NfdR1(const Disk& disk) { return testing_d88::ToNfdR1(disk); }
std::optional<Bytes> Fdd(const Disk& disk) { return testing_d88::ToFdd(disk); }

const Format kFormats[] = {
    {"d88", D88},
    {"hdm", testing_d88::ToHdm},
    {"fdi", [](const Disk& disk) { return testing_d88::ToFdi(disk); }},
    {"dim", [](const Disk& disk) { return testing_d88::ToDim(disk); }},
    {"nfd-r0", [](const Disk& disk) { return testing_d88::ToNfdR0(disk); }},
    {"nfd-r1", NfdR1},
    {"fdd", Fdd},
    {"dcp", [](const Disk& disk) { return testing_d88::ToDcp(disk); }},
    {"dip", [](const Disk& disk) { return testing_d88::ToDip(disk); }},
    {"imd", [](const Disk& disk) { return testing_d88::ToImd(disk); }},
    {"td0", [](const Disk& disk) { return testing_d88::ToTd0(disk); }},
    {"td0-rle",
     [](const Disk& disk) {
       return testing_d88::ToTd0(disk, {testing_d88::Td0Compression::kNone, true});
     }},
    {"td0-lzw",
     [](const Disk& disk) {
       return testing_d88::ToTd0(disk, {testing_d88::Td0Compression::kLzw});
     }},
    {"td0-lzss",
     [](const Disk& disk) {
       return testing_d88::ToTd0(disk, {testing_d88::Td0Compression::kLzss});
     }},
    {"hfe", [](const Disk& disk) { return testing_d88::ToHfe(disk); }},
    {"hfe-v3", [](const Disk& disk) { return testing_d88::ToHfe(disk, {3}); }},
};

// `dir` comes first because `work` is built from its path and members are initialized in order of
// declaration.
struct Fixture {
  testing_d88::TempDir dir;
  std::map<std::string, fs::path> images;
  fs::path work = dir.path() / "work";
  std::FILE* console = std::tmpfile();

  Fixture() {
    const Disk disk = testing_d88::Full2hdDisk();
    for (const Format& format : kFormats) {
      images[format.name] = dir.Write(std::string("disk.") + format.name, *format.write(disk));
    }
    // The images stay outside `work`, since TimePass deletes whatever is in that directory before
    // each pass.
    fs::create_directory(work);
    fs::current_path(work);
  }
};

// Built on the first call, which the benchmarks make before their timed loop, so writing the
// images is in no figure.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Pass(benchmark::State& state, const char* format, bool list) {
  std::vector<std::string> options;
  if (list) options.push_back("-l");
  bench::TimePass(state, Shared().work, Shared().console, Shared().images.at(format), options);
}

void BM_Cut(benchmark::State& state, const char* format) { Pass(state, format, false); }

// What the cut reads, without the files it writes: open, every item's run
// of sectors, close.
void BM_Read(benchmark::State& state, const char* format) {
  const std::string path = Shared().images.at(format).string();
  // One reader and one buffer serve every format's runs; each item is read to the buffer's start,
  // over the one before.
  static d88::D88Image reader;
  static unsigned char buffer[pass::kReadBufferSize];
  for (auto _ : state) {
    int total = 0;
    if (!reader.Open(path.c_str()) || !reader.SelectDisk(0)) {
      state.SkipWithError("cannot open the image");
      break;
    }
    reader.SetSectorRange(cut::kFirstSector, cut::kLastSector);
    // A run begins at the item's first sector, so it has to cover the `skip` bytes ahead of the
    // item's data as well as its `length`.
    cut::ForEachItem([&](const cut::Item& item) {
      total += reader.ReadSectors(item.track, item.c, item.h, item.r, item.n, buffer,
                                  item.skip + item.length);
    });
    // Opening nullptr is the close, kept inside the loop so that its cost counts too.
    reader.Open(nullptr);
    benchmark::DoNotOptimize(total);
  }
}
void BM_List(benchmark::State& state, const char* format) { Pass(state, format, true); }

// Keeps the time of every run, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores seconds per iteration: 0.5 s over 1,000 iterations is kept as 0.0005. Aggregates such
  // as a mean are passed over, and of repeated runs under one name the last stays. The base class
  // still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    // These prefixes must match the names registered in main, or the lookups find nothing.
    for (const char* pass : {"BM_Read", "BM_Cut", "BM_List"}) {
      const auto d88 = seconds_.find(std::string(pass) + "/d88");
      // A filter on the command line can leave out the baseline, and then the pass has no ratios;
      // a format left out loses only its own line.
      if (d88 == seconds_.end() || d88->second <= 0) continue;
      for (const Format& format : kFormats) {
        const auto other = seconds_.find(std::string(pass) + "/" + format.name);
        if (other == seconds_.end()) continue;
        // With 0.0005 s for the D88 and 0.0006 s for another format this prints 1.20x and 600.0
        // us.
        std::printf("%s %-8s / d88: %.2fx (%.1f us)\n", pass, format.name,
                    other->second / d88->second, other->second * 1e6);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Format& format : kFormats) {
    benchmark::RegisterBenchmark((std::string("BM_Read/") + format.name).c_str(), BM_Read,
                                 format.name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_Cut/") + format.name).c_str(), BM_Cut,
                                 format.name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_List/") + format.name).c_str(), BM_List,
                                 format.name)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so anything left is a mistake.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the runs, which fill the times through ReportRuns.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
