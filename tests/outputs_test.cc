// Where a pass writes, and what it leaves in the context it was given: the
// text outputs at the edge of their line buffer, the reasons a file or the
// standard output could not be written, memory's files written again, and
// the reader handed back closed, whatever the pass met.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cut/cut.h"
#include "pass/output.h"
#include "pass/pass.h"
#include "report/report.h"
#include "tests/expected_items.h"
#include "tests/image_builder.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

TEST(TextOutTest, PrintGivesEveryLineWholeAroundItsBuffer) {
  // The line buffer holds 511 characters and the terminating null: lines
  // of 511, 512 and 513 characters, and a long one.
  for (const std::size_t length : {510u, 511u, 512u, 2000u}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'x');
    pass::StringText text;
    text.Print("%s%d", line.c_str(), 7);
    EXPECT_EQ(text.text(), line + "7");
  }
}

TEST(MemoryWriterTest, APathWrittenAgainIsReplacedInItsPlace) {
  pass::MemoryWriter files;
  const unsigned char first[] = {1, 2, 3};
  const unsigned char other[] = {4};
  const unsigned char again[] = {5, 6};
  std::string why;
  ASSERT_TRUE(files.Write("out/DRIVER", first, sizeof first, &why));
  ASSERT_TRUE(files.Write("out/MUS00", other, sizeof other, &why));
  ASSERT_TRUE(files.Write("out/DRIVER", again, sizeof again, &why));
  const std::vector<pass::MemoryWriter::File> expected = {
      {"out/DRIVER", {5, 6}},
      {"out/MUS00", {4}},
  };
  EXPECT_EQ(files.files(), expected);
}

#ifndef _WIN32
// What the system says of a full device, as the tool must pass it on.
const std::string kFull = std::strerror(ENOSPC);

TEST(FileWriterTest, AFileOnAFullDeviceGivesTheSystemsReasonAndIsGone) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // One file larger than the C library's buffer for /dev/full, whose write
  // itself fails, and one that fits it, which only closing the file meets.
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {{"large", 3 * 4096}, {"small", 100}};
  TempDir dir;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path path = dir.path() / test.name;
    fs::create_symlink("/dev/full", path);
    const std::vector<unsigned char> data(test.size, 0x5a);
    pass::FileWriter files;
    std::string why;
    errno = 0;
    EXPECT_FALSE(files.Write(path.string(), data.data(), data.size(), &why));
    EXPECT_EQ(why, kFull);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

// Runs the whole program in-process with its standard output on /dev/full
// and its standard error in a file; the status, and what standard error got.
int RunOnFullOutput(std::vector<std::string> args, std::string* err_text) {
  args.insert(args.begin(), "zorvex");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::FILE* out = std::fopen("/dev/full", "w");
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "cannot open /dev/full or a temporary file";
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return -1;
  }
  const int status = cli::Main(static_cast<int>(args.size()), argv.data(), out, err);
  std::fclose(out);
  std::rewind(err);
  err_text->clear();
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, err)) > 0;) {
    err_text->append(buffer, got);
  }
  std::fclose(err);
  return status;
}

TEST(StandardOutputTest, EveryJobThatCannotWriteItFailsWithTheSystemsReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir images;
  const std::string image = images.Write("sample.d88", SampleImage()).string();
  TempDir work;
  const fs::path previous = fs::current_path();
  fs::current_path(work.path());
  const std::vector<std::vector<std::string>> jobs = {
      {"--help"}, {"--version"}, {"-l", image}, {"-o", "out", image}};
  for (const std::vector<std::string>& args : jobs) {
    SCOPED_TRACE(args[0]);
    std::string err;
    EXPECT_EQ(RunOnFullOutput(args, &err), 1);
    EXPECT_EQ(err, "zorvex: standard output: " + kFull + "\n");
  }
  fs::current_path(previous);
}
#endif

// The reader of a context that a pass has handed back holds no image: the
// file is closed, however the pass ended, so that the caller may remove or
// replace it while it keeps the context.
TEST(PassContextTest, EveryPassClosesTheImageItOpened) {
  TempDir dir;
  const std::string sample = dir.Write("sample.d88", SampleImage()).string();
  // Too short for a disk header: it opens with no disk.
  const std::string empty = dir.Write("short.d88", Bytes(100, 0x41)).string();
  const std::string blocker = dir.Write("file", {}).string();
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"a whole cut", {sample}, 0},
      {"a cut into a directory", {"-o", (dir.path() / "out").string(), sample}, 0},
      {"a cut of an image with no disk", {"--", empty}, 1},
      {"a cut into a directory that cannot be made", {"-o", blocker + "/out", sample}, 1},
      {"a list", {"-l", sample}, 0},
      {"a JSON list", {"-l", "--json", sample}, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto context = std::make_unique<pass::PassContext>();
    pass::StringText console;
    pass::MemoryWriter files;
    std::vector<std::string> args = test.args;
    args.insert(args.begin(), "zorvex");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A folder that cannot be made needs the file system's writer.
    pass::FileWriter disk_files;
    pass::ItemWriter& items =
        test.args[0] == "-o" ? static_cast<pass::ItemWriter&>(disk_files) : files;
    EXPECT_EQ(
        cli::Main(static_cast<int>(args.size()), argv.data(), *context, {console, console, items}),
        test.status)
        << console.text();
    EXPECT_EQ(context->reader.DiskCount(), 0);
    EXPECT_EQ(context->reader.FileSize(), 0);
  }
}

TEST(PassContextTest, ACutReadsItemsWithItsOwnSectorRange) {
  // A reader that an earlier user left stepping tracks after R 1: the cut
  // still reads each item from its own sectors.
  TempDir dir;
  const Disk disk = SampleDisk();
  const std::string image = dir.Write("sample.d88", Build({disk})).string();
  auto context = std::make_unique<pass::PassContext>();
  context->reader.SetSectorRange(1, 1);
  pass::StringText console;
  pass::MemoryWriter files;
  cut::CutOptions options;
  options.source.image = image.c_str();
  EXPECT_EQ(cut::Run(*context, options, {console, console, files}), 0) << console.text();
  ASSERT_EQ(files.files().size(), std::size(kExpectedItems));
  for (std::size_t i = 0; i < files.files().size(); ++i) {
    EXPECT_EQ(files.files()[i].first, kExpectedItems[i].name);
    EXPECT_EQ(files.files()[i].second, ItemBytes(disk, kExpectedItems[i]))
        << files.files()[i].first;
  }
}

// An image already in memory is cut and reported as the same bytes in a
// file are, under the name it is given, with no file of that name needed;
// the name alone names it in what goes wrong.
TEST(PassContextTest, AnImageInMemoryPassesAsTheSameFileWould) {
  TempDir dir;
  Disk damaged = SampleDisk();
  damaged.tracks[63].erase(damaged.tracks[63].begin() + 1);
  const struct {
    const char* what;
    Bytes image;
    int disk;
  } cases[] = {
      {"the sample", SampleImage(), -1},
      {"a damaged disk", Build({damaged}), -1},
      {"a disk that is not there", SampleImage(), 3},
      {"no disk image", Bytes(100, 0x41), -1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string path = dir.Write("image.d88", test.image).string();
    struct Pass {
      int cut_status, report_status;
      std::string cut_out, cut_err, report_out, report_err;
      std::vector<pass::MemoryWriter::File> files;
    };
    auto pass = [&](bool memory) {
      auto context = std::make_unique<pass::PassContext>();
      pass::ImageSource source;
      source.image = memory ? "in memory.d88" : path.c_str();
      if (memory) {
        source.data = test.image.data();
        source.size = static_cast<std::int64_t>(test.image.size());
      }
      source.disk = test.disk < 0 ? 0 : test.disk;
      source.disk_given = test.disk >= 0;
      pass::StringText out, err, list, list_err;
      pass::MemoryWriter files;
      Pass result;
      result.cut_status = cut::Run(*context, {source, "items", false}, {out, err, files});
      result.report_status = report::Run(*context, {source, true}, list, list_err);
      result.cut_out = out.text();
      result.cut_err = err.text();
      result.report_out = list.text();
      result.report_err = list_err.text();
      result.files = files.files();
      return result;
    };
    const Pass file = pass(false);
    const Pass memory = pass(true);
    // What names the image names it as it was given.
    // The JSON report writes the path escaped: a Windows path's
    // backslashes doubled.
    std::string escaped;
    for (const char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    auto renamed = [&](std::string text) {
      for (const std::string& name : {escaped, path}) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
          text.replace(at, name.size(), "in memory.d88");
        }
      }
      return text;
    };
    EXPECT_EQ(memory.cut_status, file.cut_status);
    EXPECT_EQ(memory.report_status, file.report_status);
    EXPECT_EQ(memory.cut_out, renamed(file.cut_out));
    EXPECT_EQ(memory.cut_err, renamed(file.cut_err));
    EXPECT_EQ(memory.report_out, renamed(file.report_out));
    EXPECT_EQ(memory.report_err, renamed(file.report_err));
    EXPECT_EQ(memory.files, file.files);
  }
}

// A folder with an empty name is the current working directory, as no
// folder is: the items keep their bare names.
TEST(PassContextTest, AnEmptyFolderNameCutsIntoTheCurrentDirectory) {
  TempDir dir;
  const std::string image = dir.Write("sample.d88", SampleImage()).string();
  auto context = std::make_unique<pass::PassContext>();
  pass::StringText console;
  pass::MemoryWriter files;
  cut::CutOptions options;
  options.source.image = image.c_str();
  options.output_dir = "";
  EXPECT_EQ(cut::Run(*context, options, {console, console, files}), 0) << console.text();
  ASSERT_EQ(files.files().size(), std::size(kExpectedItems));
  for (std::size_t i = 0; i < files.files().size(); ++i) {
    EXPECT_EQ(files.files()[i].first, kExpectedItems[i].name);
  }
}

#ifdef __linux__
TEST(ReportFailureTest, TheReasonFollowsWhatTheReportPrintedWhenBothGoToOnePlace) {
  // Standard output into a file is fully buffered: the line that ends a
  // report whose read failed must still come after the report's lines.
  const Bytes bytes = Build({SampleDiskWithFarTracks()});
  TempDir dir;
  const std::string image = dir.Write("far.d88", bytes).string();
  const std::string seek_fault = (fs::current_path() / "seek_fault").string();
  const RunResult result =
      RunCommand(dir.path(), {"sh", "-c", "exec \"$0\" \"$1\" \"$2\" -l \"$3\" 2>&1", seek_fault,
                              // The seek to the data of MUS00's first sector, track
                              // 6's R 4, fails.
                              std::to_string(GetLe32(bytes, TrackEntry(6)) + 3 * (16 + 1024) + 16),
                              ToolPath().string(), image});
  if (result.status == 77) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_EQ(result.status, 1);
  const std::string last = "zorvex: " + image + ": " + std::strerror(EIO) + "\n";
  ASSERT_GT(result.out.size(), last.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last) << result.out;
  EXPECT_NE(result.out.find("  DRIVER "), std::string::npos) << result.out;
}
#endif

}  // namespace
}  // namespace testing_d88
