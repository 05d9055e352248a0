// The whole program in-process, timed pass by pass, for the benchmarks.
#ifndef ZORVEX_BENCH_PASS_H_
#define ZORVEX_BENCH_PASS_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace bench {

// Runs `zorvex OPTIONS... IMAGE` once per iteration in the current
// directory, `work`, its console going to `console`.
inline void TimePass(benchmark::State& state, const std::filesystem::path& work, std::FILE* console,
                     const std::filesystem::path& image, std::vector<std::string> options = {}) {
  options.insert(options.begin(), "zorvex");
  options.push_back(image.string());
  std::vector<char*> argv;
  for (std::string& arg : options) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(options.size());
  for (auto _ : state) {
    // Each pass writes into an empty directory, as a run of the tool does
    // the first time; replacing files costs more on some file systems.
    state.PauseTiming();
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      std::filesystem::remove(entry.path());
    }
    std::rewind(console);
    state.ResumeTiming();
    if (cli::Main(argc, argv.data(), console, console) != 0) {
      state.SkipWithError("the pass failed");
      break;
    }
  }
}

}  // namespace bench

#endif  // ZORVEX_BENCH_PASS_H_
