// process_bench [--pairs N] [--tool PATH] [--floor PATH] [--other PATH]:
// times the tool as whole processes, start-up included, against cut_floor,
// the least a cut can cost, and its list mode against its own cut. Each
// comparison runs its two commands in turn, A B A B ..., N pairs of them
// (default 20), each run in an empty scratch directory with its output
// streams going to /dev/null, and prints the median of the per-pair ratios of
// wall time and of CPU time: pairing keeps a ratio sound when the machine's
// speed drifts during the run. A ratio with a goal shows it and whether the
// wall time's median meets it; a missed goal is printed, not failed, as the
// machine's noise can miss one. --other adds the tool against another build
// of it on the same images.
//
// Then the cut of the 2HD disk in every format make_format_images writes
// against the cut of the same disk as a D88: of DCP, DIP, IMD and a normal
// TD0 within 1.2x, of a compressed TD0 and HFE, which decode, within 10x.
//
// Then the peak resident memory of the cut and both reports on every image,
// and of the same on the 2HD disk in every format make_format_images
// writes: each is printed, and process_bench exits with 1 when one reaches
// 8 MiB.
//
// The images: the worst case in three shapes (seven read tracks of 65,535
// records each, the wanted sectors last, behind fillers of one repeated
// header, of near-miss headers that vary, or of a new ID each), and a
// typical image, a whole 2HD disk. Each worst case must cut to the sample
// image's files. `process_bench --write-images DIR` writes them into DIR as
// worst-case.d88, varied-headers.d88, new-ids.d88 and typical-2hd.d88, and
// times nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/format_writers.h"
#include "tests/image_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_d88::Bytes;

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // user and system seconds of the child
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `command` in the current directory, `dir`, emptied first, its output
// streams to `console`; exits the benchmark when it cannot run or does not
// exit with 0. posix_spawn starts the child without copying this process's
// page tables, which fork would charge to the command's time.
Timing RunOnce(const std::vector<std::string>& command, const fs::path& dir,
               const fs::path& console = "/dev/null") {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const double start = Now();
  pid_t child;
  const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "process_bench: %s: %s\n", argv[0], std::strerror(error));
    std::exit(1);
  }
  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
  }
  Timing timing;
  timing.wall = Now() - start;
  timing.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string words;
    for (const std::string& word : command) words += " " + word;
    std::fprintf(stderr, "process_bench:%s did not exit with 0 (status %d)\n", words.c_str(),
                 status);
    std::exit(1);
  }
  return timing;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What a command left: its console and the files of its directory.
std::string Left(const fs::path& dir, const fs::path& console) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  const Bytes printed = testing_d88::ReadFile(console);
  std::string left(printed.begin(), printed.end());
  for (const fs::path& file : files) {
    const Bytes bytes = testing_d88::ReadFile(file);
    left += "\n" + file.filename().string() + ":" + std::string(bytes.begin(), bytes.end());
  }
  return left;
}

// Where a ratio should stay: at or below `most`.
struct Goal {
  double most;
};

struct Bench {
  int pairs = 20;
  fs::path work;
  fs::path console;

  // Times A against B, pair by pair, and prints the medians of the ratios,
  // and how the wall time's median stands against `goal` if it has one. With
  // `same_work`, A must leave what B leaves, files and console alike.
  void Compare(const char* what, const std::vector<std::string>& a,
               const std::vector<std::string>& b, bool same_work,
               const Goal* goal = nullptr) const {
    // One run of each first, unpaired, that shows what it leaves: the image
    // is in the page cache after it.
    RunOnce(a, work, console);
    const std::string a_left = Left(work, console);
    RunOnce(b, work, console);
    if (same_work && Left(work, console) != a_left) {
      std::fprintf(stderr, "process_bench: %s: the two commands do not leave the same\n", what);
      std::exit(1);
    }
    std::vector<double> wall, cpu, a_wall, b_wall;
    for (int pair = 0; pair < pairs; ++pair) {
      const Timing ta = RunOnce(a, work);
      const Timing tb = RunOnce(b, work);
      wall.push_back(ta.wall / tb.wall);
      // A clock that counts in ticks may give a short run no CPU time at all.
      if (ta.cpu > 0 && tb.cpu > 0) cpu.push_back(ta.cpu / tb.cpu);
      a_wall.push_back(ta.wall);
      b_wall.push_back(tb.wall);
    }
    const double ratio = Median(wall);
    std::printf("%-44s %5.2fx wall", what, ratio);
    if (!cpu.empty()) std::printf(", %5.2fx cpu", Median(cpu));
    if (goal != nullptr) {
      std::printf("   goal <= %.2fx: %s", goal->most,
                  ratio <= goal->most ? "goal met" : "goal missed");
    }
    std::printf("   (median of %d pairs; %.2f ms / %.2f ms)\n", pairs, Median(a_wall) * 1e3,
                Median(b_wall) * 1e3);
    std::fflush(stdout);
  }
};

// Peak resident memory is to stay under this for every command measured.
constexpr long kPeakLimitKib = 8 * 1024;

struct Peaks {
  fs::path starter;  // peak_memory
  fs::path work;
  fs::path figures;  // where peak_memory writes
  int past_limit = 0;

  // Runs `tool OPTIONS... IMAGE` and prints its peak resident memory, the
  // run named by `what`.
  void Measure(const char* what, const std::string& tool, const std::vector<std::string>& options,
               const fs::path& image) {
    std::vector<std::string> command = {starter.string(), figures.string(), tool};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(image.string());
    RunOnce(command, work);
    long peak = -1, own = -1;
    std::FILE* in = std::fopen(figures.c_str(), "r");
    const bool read = in != nullptr && std::fscanf(in, "%ld %ld", &peak, &own) == 2;
    if (in != nullptr) std::fclose(in);
    if (!read) {
      std::fprintf(stderr, "process_bench: no peak memory for %s\n", image.c_str());
      std::exit(1);
    }
    std::printf("peak memory %-20s %-10s %6ld KiB (limit %ld KiB)%s\n", image.filename().c_str(),
                what, peak, kPeakLimitKib,
                // Below the starter's own peak the command's cannot be told.
                peak <= own ? ", at most: the starting process's own" : "");
    std::fflush(stdout);
    if (peak >= kPeakLimitKib) ++past_limit;
  }
};

struct Shape {
  const char* name;
  const char* file;
  testing_d88::Fillers fillers;
};

const Shape kShapes[] = {
    {"repeated header", "worst-case.d88", testing_d88::Fillers::kRepeated},
    {"varied headers", "varied-headers.d88", testing_d88::Fillers::kVaried},
    {"every filler ID new", "new-ids.d88", testing_d88::Fillers::kNewIds},
};

Bytes TypicalImage() { return testing_d88::Build({testing_d88::Full2hdDisk()}); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-images") == 0) {
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    for (const Shape& shape : kShapes) {
      testing_d88::WriteFile(dir / shape.file, testing_d88::WorstCaseImage(65535, shape.fillers));
    }
    testing_d88::WriteFile(dir / "typical-2hd.d88", TypicalImage());
    return 0;
  }
  Bench bench;
  std::string tool = ZORVEX_TOOL;
  std::string floor = ZORVEX_CUT_FLOOR;
  std::string other;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pairs" && i + 1 < argc) {
      bench.pairs = std::atoi(argv[++i]);
    } else if (arg == "--tool" && i + 1 < argc) {
      tool = argv[++i];
    } else if (arg == "--floor" && i + 1 < argc) {
      floor = argv[++i];
    } else if (arg == "--other" && i + 1 < argc) {
      other = argv[++i];
    } else {
      std::fputs(
          "usage: process_bench [--pairs N] [--tool PATH] [--floor PATH] [--other PATH]\n"
          "       process_bench --write-images DIR\n",
          stderr);
      return 2;
    }
  }
  if (bench.pairs < 1) bench.pairs = 1;
  tool = fs::absolute(tool).string();
  floor = fs::absolute(floor).string();
  if (!other.empty()) other = fs::absolute(other).string();

  testing_d88::TempDir scratch;
  const std::string sample = scratch.Write("sample.d88", testing_d88::SampleImage()).string();
  std::vector<std::string> worst;
  for (const Shape& shape : kShapes) {
    worst.push_back(
        scratch.Write(shape.file, testing_d88::WorstCaseImage(65535, shape.fillers)).string());
  }
  const std::string typical = scratch.Write("typical-2hd.d88", TypicalImage()).string();
  const fs::path formats = scratch.path() / "formats";
  bench.work = scratch.path() / "work";
  bench.console = scratch.path() / "console";
  fs::create_directory(bench.work);
  fs::current_path(bench.work);
  RunOnce({ZORVEX_MAKE_FORMAT_IMAGES, formats.string()}, bench.work);

  // The wanted sectors are the first records of their IDs: every worst case
  // cuts to what the sample, which holds them alone, cuts to.
  RunOnce({tool, sample}, bench.work, bench.console);
  const std::string wanted = Left(bench.work, bench.console);
  for (std::size_t i = 0; i < worst.size(); ++i) {
    RunOnce({tool, worst[i]}, bench.work, bench.console);
    if (Left(bench.work, bench.console) != wanted) {
      std::fprintf(stderr, "process_bench: %s: the cut does not leave the sample's files\n",
                   kShapes[i].file);
      return 1;
    }
  }

  const Goal at_floor{1.0}, near_floor{1.2}, near_cut{1.5};
  for (std::size_t i = 0; i < worst.size(); ++i) {
    const std::string name = kShapes[i].name;
    bench.Compare((name + ": cut / floor").c_str(), {tool, worst[i]}, {floor, worst[i]}, true,
                  &at_floor);
    bench.Compare((name + ": text report / cut").c_str(), {tool, "-l", worst[i]}, {tool, worst[i]},
                  false, &near_cut);
    bench.Compare((name + ": JSON report / cut").c_str(), {tool, "-l", "--json", worst[i]},
                  {tool, worst[i]}, false);
  }
  bench.Compare("typical 2HD: cut / floor", {tool, typical}, {floor, typical}, true, &near_floor);
  if (!other.empty()) {
    bench.Compare("worst case: cut / other build's cut", {tool, worst[0]}, {other, worst[0]}, true);
    bench.Compare("typical 2HD: cut / other build's cut", {tool, typical}, {other, typical}, true);
    bench.Compare("worst case: text report / other build's", {tool, "-l", worst[0]},
                  {other, "-l", worst[0]}, false);
  }

  // The goals of the formats read since the PC-98 ones: those whose files
  // must be expanded or decoded cell by cell within 10x, the others 1.2x.
  const Goal near_d88{1.2}, decoded{10.0};
  const auto goal_of = [&](const std::string& file) -> const Goal* {
    if (file.find(".hfe") != std::string::npos || file == "disk-lzw.td0" ||
        file == "disk-lzss.td0") {
      return &decoded;
    }
    for (const char* kind : {".dcp", ".dip", ".imd", ".td0"}) {
      if (file.find(kind) != std::string::npos) return &near_d88;
    }
    return nullptr;
  };
  const std::string d88 = (formats / "disk.d88").string();
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(formats)) others.push_back(entry.path());
  std::sort(others.begin(), others.end());
  for (const fs::path& image : others) {
    const std::string file = image.filename().string();
    if (file == "disk.d88") continue;
    bench.Compare((file + ": cut / D88's cut").c_str(), {tool, image.string()}, {tool, d88}, true,
                  goal_of(file));
  }

  Peaks peaks;
  peaks.starter = ZORVEX_PEAK_MEMORY;
  peaks.work = bench.work;
  peaks.figures = scratch.path() / "peak";
  std::vector<fs::path> images(worst.begin(), worst.end());
  images.push_back(typical);
  images.insert(images.end(), others.begin(), others.end());
  for (const fs::path& image : images) {
    peaks.Measure("cut", tool, {}, image);
    peaks.Measure("-l", tool, {"-l"}, image);
    peaks.Measure("-l --json", tool, {"-l", "--json"}, image);
  }
  if (peaks.past_limit > 0) {
    std::fprintf(stderr, "process_bench: %d peaks of resident memory at or past %ld KiB\n",
                 peaks.past_limit, kPeakLimitKib);
    return 1;
  }
  return 0;
}
