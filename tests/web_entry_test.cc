// The page's entry, built natively: the report and the cut that it runs say
// and return what the tool's option forms do, never what the plain form does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/image_builder.h"
#include "tests/tool_runner.h"

extern "C" int zorvex_report(const char* image, int disk, int disk_given, int json,
                             const char* out_path, const char* err_path);
extern "C" int zorvex_cut(const char* image, int disk, int disk_given, const char* output_dir,
                          const char* out_path, const char* err_path);

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// A stream file that the entry wrote, as the console would have it: it
// writes its files as bytes, the tool its console in text mode.
std::string Text(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  std::string text;
  for (const unsigned char byte : bytes) {
#ifdef _WIN32
    if (byte == '\n') text += '\r';
#endif
    text += static_cast<char>(byte);
  }
  return text;
}

TEST(WebEntryTest, ItsReportAndCutAreTheOptionForms) {
  TempDir dir;
  // MUS10's track is not there: one item missing, none partial, where the
  // plain form would return 0 and say nothing of it.
  Disk no_mus10 = SampleDisk();
  no_mus10.tracks.erase(67);
  const std::string image = dir.Write("missing.d88", Build({no_mus10})).string();
  const std::string whole = dir.Write("sample.d88", SampleImage()).string();
  const std::string absent = (dir.path() / "absent.d88").string();
  const std::string out = (dir.path() / "out").string();
  const std::string err = (dir.path() / "err").string();
  const struct {
    const char* what;
    const std::string& image;
    int disk;         // -1: none given
    const char* job;  // "cut", "report" or "json"
  } cases[] = {
      {"a cut with an item missing", image, -1, "cut"},
      {"a cut of a disk the image does not hold", whole, 1, "cut"},
      {"a cut of a file that is not there", absent, -1, "cut"},
      {"a cut of disk 0, asked for", whole, 0, "cut"},
      {"a report with an item missing", image, -1, "report"},
      {"a report as JSON of a disk the image does not hold", whole, 1, "json"},
      {"a report as JSON of a file that is not there", absent, -1, "json"},
  };
  int run = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string job = test.job;
    const std::string items = (dir.path() / ("items" + std::to_string(run))).string();
    const std::string tool_items = (dir.path() / ("tool" + std::to_string(run++))).string();
    const int disk = test.disk < 0 ? 0 : test.disk;
    const int given = test.disk < 0 ? 0 : 1;
    std::vector<std::string> args;
    int status;
    if (job == "cut") {
      status = zorvex_cut(test.image.c_str(), disk, given, items.c_str(), out.c_str(), err.c_str());
      args = {"-o", tool_items};
    } else {
      status = zorvex_report(test.image.c_str(), disk, given, job == "json" ? 1 : 0, out.c_str(),
                             err.c_str());
      args = {"-l"};
      if (job == "json") args.push_back("--json");
    }
    if (given != 0) args.insert(args.end(), {"-d", std::to_string(disk)});
    args.push_back(test.image);
    const RunResult tool = RunTool(dir.path(), args);
    EXPECT_EQ(status, tool.status);
    EXPECT_EQ(Text(out), tool.out);
    EXPECT_EQ(Text(err), tool.err);
    if (job == "cut") {
      EXPECT_EQ(fs::exists(items + "/DRIVER"), fs::exists(tool_items + "/DRIVER"));
    }
  }
}

}  // namespace
}  // namespace testing_d88
