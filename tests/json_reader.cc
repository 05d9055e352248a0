/*
 * A recursive-descent parser moves one position through the text and either builds a Json tree or
 * only checks the grammar. Document reads a single value and accepts nothing but white space
 * around it. Value chooses a routine by the first byte, and Array and Object call it again one
 * level deeper for what they hold. A routine that succeeds leaves the position just past what it
 * took, and a value that fails ends the whole parse. Parse and Valid share this grammar and differ
 * only in whether elements and members are stored and in how repeated keys are found.
 */
#include "tests/json_reader.h"

#include <cstdlib>

namespace testing_d88 {

class JsonParser {
 public:
  // With `build` false the values are checked and dropped as they are
  // read: only the keys of the objects still open are kept.
  JsonParser(const std::string& text, bool build) : text_(text), build_(build) {
    // Depths run from 0 to kMaxDepth inclusive, hence the one extra. The vector is not resized
    // after this, so Object can hold a pointer into it while nested values are parsed.
    if (!build_) open_keys_.resize(kMaxDepth + 1);
  }

  std::optional<Json> Document(std::string* error) {
    Json value;
    Space();
    // The comma expression skips trailing white space before the end test, so "{} " passes while
    // "{\"a\": 1} x" fails with the position at the x.
    if (Value(value, 0) && (Space(), at_ == text_.size())) return value;
    if (error != nullptr) *error = "not JSON at byte " + std::to_string(at_);
    return std::nullopt;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // The keys of an open object that is not built, end to end: kept from
  // object to object, so that a check allocates nothing once it has met its
  // largest object. A report's objects hold a few dozen keys at most.
  struct KeyStore {
    std::string bytes;
    std::vector<std::size_t> ends;

    // Whether the key just appended to `bytes` is a new one; it stays if so.
    bool Add() {
      // The new key is the tail after the last recorded end. With "ab" stored and "a" appended,
      // `bytes` is "aba", `ends` is {2}, and the tail starts at 2 with length 1. Comparing lengths
      // first keeps "a" distinct from "ab"; an empty key is a zero-length tail and matches only
      // another empty one.
      const std::size_t start = ends.empty() ? 0 : ends.back();
      const std::size_t length = bytes.size() - start;
      std::size_t begin = 0;
      for (const std::size_t end : ends) {
        if (end - begin == length && bytes.compare(begin, length, bytes, start, length) == 0) {
          return false;
        }
        begin = end;
      }
      ends.push_back(bytes.size());
      return true;
    }
  };

  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Literal(const char* word) {
    const std::string wanted = word;
    // A mismatch leaves the position alone, so callers can try one word after another.
    if (text_.compare(at_, wanted.size(), wanted) != 0) return false;
    at_ += wanted.size();
    return true;
  }

  bool Value(Json& value, int depth) {
    // The outermost value has depth 0, so 65 nested arrays pass and the 66th, at depth 65, is
    // refused. This also bounds the recursion.
    if (at_ >= text_.size() || depth > kMaxDepth) return false;
    const char ch = text_[at_];
    if (ch == '{') return Object(value, depth);
    if (ch == '[') return Array(value, depth);
    if (ch == '"') {
      value.kind_ = Json::kString;
      return String(value.string_);
    }
    if (Literal("true") || Literal("false")) {
      value.kind_ = Json::kBool;
      // Tells the two words apart by their ends: "true" ends in "ue", "false" in "se".
      value.boolean_ = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
      return true;
    }
    // Nothing is set for null: the callers pass a fresh Json, whose kind is already kNull.
    if (Literal("null")) return true;
    return Number(value);
  }

  bool Number(Json& value) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !Digit(text_[at_])) return false;
    // A leading zero stands alone. In "[01]" the number ends after the 0, and Array then fails on
    // the 1, which is neither a comma nor a bracket.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && Digit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (at_ >= text_.size() || !Digit(text_[at_])) return false;
      while (at_ < text_.size() && Digit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || !Digit(text_[at_])) return false;
      while (at_ < text_.size() && Digit(text_[at_])) ++at_;
    }
    value.kind_ = Json::kNumber;
    value.number_ = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }

  static bool Digit(char ch) { return ch >= '0' && ch <= '9'; }

  // Reads four hex digits of either case, or returns -1 when fewer than four bytes remain or one
  // is not a digit.
  int Hex4() {
    if (at_ + 4 > text_.size()) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char ch = text_[at_++];
      value <<= 4;
      if (Digit(ch)) {
        value |= ch - '0';
      } else if (ch >= 'a' && ch <= 'f') {
        value |= ch - 'a' + 10;
      } else if (ch >= 'A' && ch <= 'F') {
        value |= ch - 'A' + 10;
      } else {
        return -1;
      }
    }
    return value;
  }

  // Callers pass no surrogates and nothing above 0x10FFFF. For example, 0xE9 takes two bytes: 0xC0
  // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  static void PutUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // A well-formed UTF-8 sequence at the position, copied to `out`.
  bool Utf8(std::string& out) {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    std::size_t length = 0;
    // Bounds for the second byte only; later bytes are always 0x80 to 0xBF. The narrowed bounds
    // refuse overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED) and codes above
    // 0x10FFFF (after 0xF4).
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (at_ + length > text_.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text_[at_ + i]);
      if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf)) return false;
    }
    out.append(text_, at_, length);
    at_ += length;
    return true;
  }

  // Appends the decoded text to `out` without clearing it, which Object relies on to put keys end
  // to end in a KeyStore.
  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const auto ch = static_cast<unsigned char>(text_[at_]);
      if (ch == '"') {
        ++at_;
        return true;
      }
      if (ch < 0x20) return false;
      if (ch >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      ++at_;
      if (ch != '\\') {
        out += static_cast<char>(ch);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int code = Hex4();
          if (code < 0 || (code >= 0xdc00 && code <= 0xdfff)) return false;
          if (code >= 0xd800 && code <= 0xdbff) {
            if (!Literal("\\u")) return false;
            const int low = Hex4();
            if (low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          PutUtf8(out, static_cast<std::uint32_t>(code));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Array(Json& value, int depth) {
    value.kind_ = Json::kArray;
    ++at_;
    Space();
    // The empty array is taken only here. After a comma the loop demands a value, so "[1, 2,]"
    // fails when Value meets the bracket.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      Json element;
      Space();
      if (!Value(element, depth + 1)) return false;
      if (build_) value.array_.push_back(std::move(element));
      Space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') {
        ++at_;
        return true;
      }
      if (text_[at_++] != ',') return false;
    }
  }

  bool Object(Json& value, int depth) {
    value.kind_ = Json::kObject;
    ++at_;
    Space();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    // Objects open at the same time have different depths, so a nested one cannot overwrite its
    // parent's keys. The next object at this depth reuses the store, and so must clear it first.
    KeyStore* const keys = build_ ? nullptr : &open_keys_[static_cast<std::size_t>(depth)];
    if (keys != nullptr) {
      keys->bytes.clear();
      keys->ends.clear();
    }
    while (true) {
      Space();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      // A report never repeats a key; a repeated one is a fault to catch.
      std::string key;
      if (keys != nullptr ? !String(keys->bytes) || !keys->Add()
                          : !String(key) || value.object_.count(key) > 0) {
        return false;
      }
      Space();
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      Space();
      Json member;
      if (!Value(member, depth + 1)) return false;
      if (build_) value.object_.emplace(std::move(key), std::move(member));
      Space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') {
        ++at_;
        return true;
      }
      if (text_[at_++] != ',') return false;
    }
  }

  // A reference, not a copy: the text must outlive the parser.
  const std::string& text_;
  const bool build_;
  std::vector<KeyStore> open_keys_;  // by depth
  // The next byte to read, and the offset that Document reports on failure.
  std::size_t at_ = 0;
};

std::optional<Json> Json::Parse(const std::string& text, std::string* error) {
  return JsonParser(text, true).Document(error);
}

bool Json::Valid(const std::string& text, std::string* error) {
  // The value returned here is dropped; a top-level array or object in it holds its kind but no
  // contents.
  return JsonParser(text, false).Document(error).has_value();
}

const Json& Json::operator[](const std::string& key) const {
  // One shared null serves every missing key. Values that are not objects have an empty map and
  // give it too, so chained lookups through absent members end in null.
  static const Json kNone;
  const auto found = object_.find(key);
  return found != object_.end() ? found->second : kNone;
}

}  // namespace testing_d88
