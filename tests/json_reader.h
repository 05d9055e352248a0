// A small, strict JSON reader for the tests that read the report back: it
// takes exactly RFC 8259 JSON in UTF-8 and nothing else.
#ifndef ZORVEX_TESTS_JSON_READER_H_
#define ZORVEX_TESTS_JSON_READER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_d88 {

class Json {
 public:
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // The value the whole of `text` holds, or nothing when it is not JSON;
  // `error` then says where it went wrong.
  static std::optional<Json> Parse(const std::string& text, std::string* error = nullptr);
  // Whether Parse would take `text`, found without building its value: the
  // memory it takes is that of the text's longest string and of the keys of
  // the objects open at once, however large the text.
  static bool Valid(const std::string& text, std::string* error = nullptr);

  Kind kind() const { return kind_; }
  bool boolean() const { return boolean_; }
  // Numbers the report writes are integers.
  std::int64_t integer() const { return static_cast<std::int64_t>(number_); }
  double number() const { return number_; }
  const std::string& string() const { return string_; }
  const std::vector<Json>& array() const { return array_; }
  const std::map<std::string, Json>& object() const { return object_; }
  bool Has(const std::string& key) const { return object_.count(key) > 0; }
  // The member `key` of an object; a null value when there is none.
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t index) const { return array_.at(index); }
  std::size_t size() const { return kind_ == kArray ? array_.size() : object_.size(); }

 private:
  friend class JsonParser;
  Kind kind_ = kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Json> array_;
  std::map<std::string, Json> object_;
};

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_JSON_READER_H_
