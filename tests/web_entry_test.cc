// The page's entry, built natively: the report and the cut that it runs over
// an image in memory say and return what the tool's option forms do over
// the same bytes in a file, never what the plain form does, and the cut's
// files come back as the tool writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/image_builder.h"
#include "tests/tool_runner.h"

extern "C" {
int zorvex_report(const char* name, const unsigned char* data, double size, int disk,
                  int disk_given, int json);
int zorvex_cut(const char* name, const unsigned char* data, double size, int disk, int disk_given);
const char* zorvex_text(int stream);
int zorvex_text_size(int stream);
int zorvex_file_count();
const char* zorvex_file_name(int index);
const unsigned char* zorvex_file_data(int index);
int zorvex_file_size(int index);
}

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// A stream of the last job as the console would have it: the entry keeps
// bytes, the tool writes its console in text mode.
std::string Text(int stream) {
  const std::string bytes(zorvex_text(stream), static_cast<std::size_t>(zorvex_text_size(stream)));
  std::string text;
  for (const char byte : bytes) {
#ifdef _WIN32
    if (byte == '\n') text += '\r';
#endif
    text += byte;
  }
  return text;
}

TEST(WebEntryTest, ItsReportAndCutAreTheOptionForms) {
  TempDir dir;
  // MUS10's track is not there: one item missing, none partial, where the
  // plain form would return 0 and say nothing of it.
  Disk no_mus10 = SampleDisk();
  no_mus10.tracks.erase(67);
  const Bytes missing = Build({no_mus10});
  const Bytes whole = SampleImage();
  dir.Write("missing.d88", missing);
  dir.Write("sample.d88", whole);
  const struct {
    const char* what;
    const char* name;
    const Bytes& image;
    int disk;         // -1: none given
    const char* job;  // "cut", "report" or "json"
  } cases[] = {
      {"a cut with an item missing", "missing.d88", missing, -1, "cut"},
      {"a cut of a disk the image does not hold", "sample.d88", whole, 1, "cut"},
      {"a cut of disk 0, asked for", "sample.d88", whole, 0, "cut"},
      {"a report with an item missing", "missing.d88", missing, -1, "report"},
      {"a report as JSON of a disk the image does not hold", "sample.d88", whole, 1, "json"},
  };
  int run = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string job = test.job;
    const int disk = test.disk < 0 ? 0 : test.disk;
    const int given = test.disk < 0 ? 0 : 1;
    const auto size = static_cast<double>(test.image.size());
    // The entry cuts into "items"; the tool cuts into a folder of that name.
    const fs::path work = dir.path() / ("run" + std::to_string(run++));
    fs::create_directories(work);
    fs::copy_file(dir.path() / test.name, work / test.name);
    std::vector<std::string> args;
    int status;
    if (job == "cut") {
      status = zorvex_cut(test.name, test.image.data(), size, disk, given);
      args = {"-o", "items"};
    } else {
      status = zorvex_report(test.name, test.image.data(), size, disk, given, job == "json");
      args = {"-l"};
      if (job == "json") args.push_back("--json");
    }
    if (given != 0) args.insert(args.end(), {"-d", std::to_string(disk)});
    args.push_back(test.name);
    const RunResult tool = RunTool(work, args);
    EXPECT_EQ(status, tool.status);
    EXPECT_EQ(Text(0), tool.out);
    EXPECT_EQ(Text(1), tool.err);
    if (job != "cut") continue;
    std::vector<std::string> names;
    for (int i = 0; i < zorvex_file_count(); ++i) {
      names.push_back(zorvex_file_name(i));
      const unsigned char* data = zorvex_file_data(i);
      EXPECT_EQ(Bytes(data, data + zorvex_file_size(i)), ReadFile(work / "items" / names.back()))
          << names.back();
    }
    std::vector<std::string> tool_names;
    if (fs::exists(work / "items")) {
      for (const auto& entry : fs::directory_iterator(work / "items")) {
        tool_names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    std::sort(tool_names.begin(), tool_names.end());
    EXPECT_EQ(names, tool_names);
  }
}

}  // namespace
}  // namespace testing_d88
