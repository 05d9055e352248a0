// The check that the list fuzzer runs on every JSON report: it takes what
// the reader takes, without building the value.
#include "tests/json_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace testing_d88 {
namespace {

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonCheckTest, TakesWhatTheReaderTakes) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"{}", true},
      {" [1, -2.5e3, true, false, null, \"\\u00e9\\n\"] ", true},
      {"{\"a\": 1, \"b\": [1, {\"a\": 2}]}", true},
      // The keys of one object are not those of the next, nor of another
      // depth.
      {"[{\"a\": 1, \"b\": 2}, {\"b\": 3, \"a\": 4}]", true},
      {"{\"k\": {\"k\": 1, \"j\": 2}, \"j\": 3}", true},
      {"{\"a\": {\"b\": 1}, \"b\": {\"b\": 2}}", true},
      {"{\"ab\": 1, \"a\": 2, \"b\": 3, \"\": 4}", true},
      {"{\"a\": 1, \"a\": 2}", false},
      {"{\"a\": 1, \"b\": 2, \"c\": 3, \"b\": 4}", false},
      {"{\"a\": {\"x\": 1}, \"a\": 2}", false},
      {"{\"x\": [{\"y\": 1}], \"z\": 1, \"z\": 2}", false},
      {"{\"ab\": 1, \"a\\u0062\": 2}", false},
      {"{\"\": 1, \"\": 2}", false},
      {Nested(65), true},
      {Nested(66), false},
      {"[1, 2,]", false},
      {"{\"a\" 1}", false},
      {"{\"a\": 1} x", false},
      {"\"\xc3\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"[01]", false},
      {"", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(Json::Valid(test.text), test.valid);
    EXPECT_EQ(Json::Parse(test.text).has_value(), test.valid);
  }
}

}  // namespace
}  // namespace testing_d88
