// Images whose names are not ASCII, in folders whose names are not ASCII,
// cut byte for byte by the built tool and by the pass in-process. On Windows
// this holds only through the manifest that makes UTF-8 the code page of
// both executables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/expected_items.h"
#include "tests/image_builder.h"
#include "tests/in_process.h"
#include "tests/tool_runner.h"
#include "tests/utf8_path.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// Every image name to try, as a path under the images folder in UTF-8.
std::vector<std::string> ImageNames() {
  std::vector<std::string> names;
  for (const char* name : kNonAsciiNames) names.push_back(std::string(name) + ".d88");
  names.push_back(std::string(kNonAsciiNames[1]) + "/" + kNonAsciiNames[0] + ".d88");
  return names;
}

std::string CuttingLines(const std::string& line_end) {
  std::string lines;
  for (const ExpectedItem& item : kExpectedItems) {
    lines += "cutting ... " + std::string(item.name) + line_end;
  }
  return lines;
}

class FileNamesTest : public ::testing::Test {
 protected:
  // Writes the sample disk at `name` under the images folder.
  fs::path WriteImage(const std::string& name) {
    const fs::path image = images_.path() / Utf8Path(name);
    fs::create_directories(image.parent_path());
    WriteFile(image, Build({disk_}));
    return image;
  }

  // The work folder holds the twelve items, whole, and nothing else; then
  // it is emptied for the next run.
  void ExpectItemsAndClear() {
    std::vector<std::string> names;
    for (const ExpectedItem& item : kExpectedItems) {
      // A missing file shows in the listing below, not as thousands of bytes.
      EXPECT_TRUE(ReadFile(work_.path() / item.name) == ItemBytes(disk_, item)) << item.name;
      names.push_back(item.name);
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(work_.path())) {
      found.push_back(Utf8String(entry.path().filename()));
    }
    for (const std::string& file : found) fs::remove(work_.path() / Utf8Path(file));
    std::sort(names.begin(), names.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  const Disk disk_ = SampleDisk();
  TempDir images_;
  TempDir work_;
};

TEST_F(FileNamesTest, ToolCutsImagesWhateverTheirNames) {
  for (const std::string& name : ImageNames()) {
    SCOPED_TRACE(name);
    const RunResult result = RunTool(work_.path(), {Utf8String(WriteImage(name))});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, CuttingLines(ConsoleLine("")));
    EXPECT_EQ(result.err, "");
    ExpectItemsAndClear();
  }
}

TEST_F(FileNamesTest, ToolCutsIntoOutputDirectoriesWhateverTheirNames) {
  const std::string image = Utf8String(WriteImage("sample.d88"));
  for (const std::string& name : ImageNames()) {
    SCOPED_TRACE(name);
    // A directory of that name and one inside it, both made by the tool.
    const std::string dir = name + "/" + kNonAsciiNames[0];
    const RunResult result = RunTool(work_.path(), {"--output", dir, image});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, CuttingLines(ConsoleLine("")));
    EXPECT_EQ(result.err, "");
    const fs::path out = work_.path() / Utf8Path(dir);
    for (const ExpectedItem& item : kExpectedItems) {
      EXPECT_TRUE(ReadFile(out / item.name) == ItemBytes(disk_, item)) << item.name;
    }
    for (const auto& entry : fs::directory_iterator(work_.path())) fs::remove_all(entry.path());
  }
}

TEST_F(FileNamesTest, InProcessPassCutsImagesWhateverTheirNames) {
  InProcessCut cut(work_.path());
  for (const std::string& name : ImageNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cut.Run(Utf8String(WriteImage(name))), 0);
    EXPECT_EQ(cut.Console(), CuttingLines("\n"));
    ExpectItemsAndClear();
  }
}

}  // namespace
}  // namespace testing_d88
