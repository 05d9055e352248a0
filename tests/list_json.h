// The JSON report of an image, from the tool itself, read back, and its
// anomalies picked out: what most tests of the report look at.
#ifndef ZORVEX_TESTS_LIST_JSON_H_
#define ZORVEX_TESTS_LIST_JSON_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/json_reader.h"
#include "tests/tool_runner.h"

namespace testing_d88 {

// Runs `zorvex -l --json OPTIONS... IMAGE` in `work_dir` and reads its
// standard output back. A report that is not JSON, or that comes with
// anything on standard error, fails the test; the value is then what could
// be read, or null.
inline Json ListJson(const std::filesystem::path& work_dir, const std::string& image,
                     std::vector<std::string> options = {}) {
  options.insert(options.begin(), {"-l", "--json"});
  options.push_back(image);
  const RunResult result = RunTool(work_dir, options);
  EXPECT_EQ(result.err, "") << image;
  std::string error;
  std::optional<Json> json = Json::Parse(result.out, &error);
  EXPECT_TRUE(json.has_value()) << error << "\n" << result.out;
  return json.value_or(Json());
}

// The anomalies of a list of them that are of `track` (-1: of no track), or
// all of them for kAll.
constexpr int kAll = -2;
inline std::vector<const Json*> Of(const Json& anomalies, int track) {
  std::vector<const Json*> found;
  for (const Json& anomaly : anomalies.array()) {
    const int at = anomaly.Has("track") ? static_cast<int>(anomaly["track"].integer()) : -1;
    if (track == kAll || at == track) found.push_back(&anomaly);
  }
  return found;
}

// Their kinds, in order.
inline std::vector<std::string> Kinds(const Json& anomalies, int track = kAll) {
  std::vector<std::string> kinds;
  for (const Json* anomaly : Of(anomalies, track)) kinds.push_back((*anomaly)["kind"].string());
  return kinds;
}

// The records that the anomaly of `kind` of `track` counts, or 0 when there
// is none.
inline std::int64_t RecordsOf(const Json& anomalies, int track, const std::string& kind) {
  for (const Json* anomaly : Of(anomalies, track)) {
    if ((*anomaly)["kind"].string() == kind) return (*anomaly)["records"].integer();
  }
  return 0;
}

inline bool Holds(const std::vector<std::string>& kinds, const std::string& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_LIST_JSON_H_
