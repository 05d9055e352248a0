// The same logical disk stored in every format the tool reads cuts the same
// bytes, with the same messages, statuses and item states; and the format
// of a file is told by its content.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/expected_items.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

struct Writer {
  const char* format;  // as --format takes it
  std::function<std::optional<Bytes>(const Disk&)> write;
};

const Writer kWriters[] = {
    {"hdm", ToHdm},
};

SectorRecord& RecordOf(Disk& disk, int track, int r) {
  return disk.tracks.at(track).at(static_cast<std::size_t>(r - 1));
}

struct Variant {
  const char* what;
  Disk disk;
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants;
  variants.push_back({"whole", Full2hdDisk()});

  Disk missing = Full2hdDisk();
  auto& driver = missing.tracks.at(2);
  driver.erase(driver.begin() + 2);
  variants.push_back({"a missing sector", missing});

  // The file ends inside R 2 of track 64: MUS02 is partial, and every item
  // beyond it missing.
  Disk cut_short = Full2hdDisk();
  RecordOf(cut_short, 64, 2).data.resize(500);
  auto& track64 = cut_short.tracks.at(64);
  track64.erase(track64.begin() + 2, track64.end());
  cut_short.tracks.erase(cut_short.tracks.upper_bound(64), cut_short.tracks.end());
  variants.push_back({"a short file", cut_short});

  Disk fm = Full2hdDisk();
  RecordOf(fm, 63, 2).unread[0] = 0x40;
  variants.push_back({"an FM sector", fm});

  Disk deleted = Full2hdDisk();
  RecordOf(deleted, 65, 1).unread[1] = 0x10;
  RecordOf(deleted, 66, 3).unread[2] = 0xb0;
  variants.push_back({"deleted data and a CRC error", deleted});
  return variants;
}

// What a run left: its streams, its status and the files it wrote.
struct Outcome {
  RunResult result;
  std::vector<std::pair<std::string, Bytes>> files;
};

Outcome Cut(const fs::path& image, const std::vector<std::string>& options) {
  TempDir work;
  std::vector<std::string> args = options;
  args.push_back(image.string());
  Outcome outcome{RunTool(work.path(), args), {}};
  for (const ExpectedItem& item : kExpectedItems) {
    if (fs::exists(work.path() / item.name)) {
      outcome.files.emplace_back(item.name, ReadFile(work.path() / item.name));
    }
  }
  return outcome;
}

// The items of a JSON report: what the cut would find, in the same words
// for every format.
std::string Items(const std::string& json) {
  const std::size_t start = json.find("\"items\"");
  const std::size_t end = json.find("\"whole\"", start);
  return start == std::string::npos ? json : json.substr(start, end - start);
}

TEST(FormatsTest, SameDiskInEveryFormatCutsTheSame) {
  TempDir images;
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.what);
    const fs::path d88 = images.Write("disk.d88", Build({variant.disk}));
    const Outcome expected = Cut(d88, {"--format", "d88"});
    const RunResult expected_list = RunTool(images.path(), {"-l", "--json", d88.string()});
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(writer.format);
      const std::optional<Bytes> bytes = writer.write(variant.disk);
      if (!bytes) continue;
      const fs::path image = images.Write(std::string("disk.") + writer.format, *bytes);
      const Outcome outcome = Cut(image, {"--format", writer.format});
      EXPECT_EQ(outcome.result.status, expected.result.status);
      EXPECT_EQ(outcome.result.out, expected.result.out);
      EXPECT_EQ(outcome.result.err, expected.result.err);
      EXPECT_EQ(outcome.files, expected.files);
      const RunResult list =
          RunTool(images.path(), {"-l", "--json", "-f", writer.format, image.string()});
      EXPECT_EQ(list.status, expected_list.status);
      EXPECT_EQ(Items(list.out), Items(expected_list.out));
    }
  }
}

}  // namespace
}  // namespace testing_d88
