// process_bench [--pairs N] [--tool PATH] [--floor PATH] [--other PATH]:
// times the tool as whole processes, start-up included, against cut_floor,
// the least a cut can cost, and its list mode against its own cut. Each
// comparison runs its two commands in turn, A B A B ..., N pairs of them
// (default 20), each run in an empty scratch directory with its output
// streams going to /dev/null, and prints the median of the per-pair ratios of
// wall time and of CPU time: pairing keeps a ratio sound when the machine's
// speed drifts during the run. --other adds the tool against another build
// of it on the same images.
//
// The images: the worst case (seven read tracks of 65,535 records each, the
// wanted sectors last, behind filler records of one ID), the same with every
// filler's ID a new one (the index's own worst case), and a typical image, a
// whole 2HD disk. `process_bench --write-images DIR` writes them into DIR
// as worst-case.d88, new-ids.d88 and typical-2hd.d88, and times nothing.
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
    std::fprintf(stderr, "process_bench: %s did not exit with 0 (status %d)\n", argv[0], status);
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

struct Bench {
  int pairs = 20;
  fs::path work;
  fs::path console;

  // Times A against B, pair by pair, and prints the medians of the ratios.
  // With `same_work`, A must leave what B leaves, files and console alike.
  void Compare(const char* what, const std::vector<std::string>& a,
               const std::vector<std::string>& b, bool same_work) const {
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
    std::printf("%-44s %5.2fx wall", what, Median(wall));
    if (!cpu.empty()) std::printf(", %5.2fx cpu", Median(cpu));
    std::printf("   (median of %d pairs; %.2f ms / %.2f ms)\n", pairs, Median(a_wall) * 1e3,
                Median(b_wall) * 1e3);
    std::fflush(stdout);
  }
};

// The worst case with a new ID on every filler record, none of them an
// item's: every record walked is a new entry of the index.
Bytes NewIdsImage() {
  testing_d88::Disk disk = testing_d88::SampleDisk();
  for (auto& [track, wanted] : disk.tracks) {
    std::vector<testing_d88::SectorRecord> records(65535 - wanted.size());
    int j = 0;
    for (testing_d88::SectorRecord& record : records) {
      record.c = j & 0xff;
      record.h = j >> 8;
      record.r = 0xee;
      record.n = 0;
      record.data = Bytes(20, 0xe5);
      ++j;
    }
    records.insert(records.end(), wanted.begin(), wanted.end());
    for (testing_d88::SectorRecord& record : records) record.sector_count = 65535;
    wanted = records;
  }
  return testing_d88::Build({disk});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-images") == 0) {
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    testing_d88::WriteFile(dir / "worst-case.d88", testing_d88::WorstCaseImage());
    testing_d88::WriteFile(dir / "new-ids.d88", NewIdsImage());
    testing_d88::WriteFile(dir / "typical-2hd.d88",
                           testing_d88::Build({testing_d88::Full2hdDisk()}));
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
  const std::string worst = scratch.Write("worst-case.d88", testing_d88::WorstCaseImage()).string();
  const std::string new_ids = scratch.Write("new-ids.d88", NewIdsImage()).string();
  const std::string typical =
      scratch.Write("typical-2hd.d88", testing_d88::Build({testing_d88::Full2hdDisk()})).string();
  bench.work = scratch.path() / "work";
  bench.console = scratch.path() / "console";
  fs::create_directory(bench.work);
  fs::current_path(bench.work);

  bench.Compare("worst case: cut / floor", {tool, worst}, {floor, worst}, true);
  bench.Compare("typical 2HD: cut / floor", {tool, typical}, {floor, typical}, true);
  bench.Compare("worst case: text report / cut", {tool, "-l", worst}, {tool, worst}, false);
  bench.Compare("worst case: JSON report / cut", {tool, "-l", "--json", worst}, {tool, worst},
                false);
  bench.Compare("every filler ID new: cut / floor", {tool, new_ids}, {floor, new_ids}, true);
  if (!other.empty()) {
    bench.Compare("worst case: cut / other build's cut", {tool, worst}, {other, worst}, true);
    bench.Compare("typical 2HD: cut / other build's cut", {tool, typical}, {other, typical}, true);
    bench.Compare("worst case: text report / other build's", {tool, "-l", worst},
                  {other, "-l", worst}, false);
  }
  return 0;
}
