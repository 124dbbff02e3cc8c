// A strict JSON reader for tests and fuzz targets: whether a text is exactly
// one JSON object (RFC 8259: valid UTF-8, no raw control character in a
// string, no duplicate key), and the decoded values of its strings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lu::testlib {

class TJsonReader {
 public:
  explicit TJsonReader(std::string_view text) : text_(text) {}

  // Nothing when the whole text is one object with white space around it;
  // else what is wrong and where.
  std::optional<std::string> Fault() {
    Space();
    if (!Object(0, ""))
      return fault_;
    Space();
    if (at_ != text_.size())
      return Fail("text after the object");
    return std::nullopt;
  }

  // The members that are strings, decoded into UTF-8, by their path of keys
  // ("result.detail"); a string of an array is not kept, an object in one
  // under "key[]." Valid once Fault() gave nothing.
  const std::map<std::string, std::string>& Strings() const { return strings_; }

 private:
  static constexpr int kDeepest = 64;

  std::optional<std::string> Fail(const std::string& what) {
    if (fault_.empty())
      fault_ = what + " at byte " + std::to_string(at_);
    return fault_;
  }
  bool Error(const std::string& what) {
    Fail(what);
    return false;
  }
  bool More() const { return at_ < text_.size(); }
  char Peek() const { return More() ? text_[at_] : '\0'; }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++at_;
  }
  bool Take(char c) {
    if (Peek() != c || !More())
      return false;
    ++at_;
    return true;
  }

  bool Value(int depth, const std::string& path, std::string* decoded) {
    if (depth > kDeepest)
      return Error("nested too deep");
    switch (Peek()) {
      case '{':
        return Object(depth + 1, path + ".");
      case '[':
        return Array(depth + 1, path);
      case '"':
        return String(decoded);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Object(int depth, const std::string& prefix) {
    if (!Take('{'))
      return Error("no object");
    std::set<std::string> keys;
    Space();
    if (Take('}'))
      return true;
    for (;;) {
      Space();
      std::string key;
      if (Peek() != '"')
        return Error("no key");
      if (!String(&key))
        return false;
      if (!keys.insert(key).second)
        return Error("duplicate key " + key);
      Space();
      if (!Take(':'))
        return Error("no colon");
      Space();
      std::string value;
      const bool isString = Peek() == '"';
      if (!Value(depth, prefix + key, &value))
        return false;
      if (isString)
        strings_[prefix + key] = value;
      Space();
      if (Take('}'))
        return true;
      if (!Take(','))
        return Error("no comma or closing brace");
    }
  }

  bool Array(int depth, const std::string& path) {
    Take('[');
    Space();
    if (Take(']'))
      return true;
    for (;;) {
      Space();
      if (!Value(depth, path + "[]", nullptr))
        return false;
      Space();
      if (Take(']'))
        return true;
      if (!Take(','))
        return Error("no comma or closing bracket");
    }
  }

  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word)
      return Error("bad literal");
    at_ += word.size();
    return true;
  }

  bool Digits() {
    const std::size_t start = at_;
    while (Peek() >= '0' && Peek() <= '9' && More())
      ++at_;
    return at_ > start;
  }

  bool Number() {
    Take('-');
    if (Take('0')) {
      // no leading zeros
    } else if (!(Peek() >= '1' && Peek() <= '9' && More()) || !Digits()) {
      return Error("bad value");
    }
    if (Take('.') && !Digits())
      return Error("bad fraction");
    if (Take('e') || Take('E')) {
      if (!Take('+'))
        Take('-');
      if (!Digits())
        return Error("bad exponent");
    }
    return true;
  }

  static void Append(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::uint32_t> Hex4() {
    if (at_ + 4 > text_.size())
      return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return code;
  }

  bool Escape(std::string& out) {
    const char c = Peek();
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return Error("bad escape");
    }
    std::optional<std::uint32_t> code = Hex4();
    if (!code)
      return Error("bad \\u escape");
    if (*code >= 0xDC00 && *code <= 0xDFFF)
      return Error("lone low surrogate");
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (!Take('\\') || !Take('u'))
        return Error("lone high surrogate");
      const std::optional<std::uint32_t> low = Hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF)
        return Error("lone high surrogate");
      code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    Append(out, *code);
    return true;
  }

  // One UTF-8 character of at least two bytes, shortest form, no surrogate.
  bool Utf8(std::string& out) {
    const auto lead = static_cast<std::uint8_t>(text_[at_]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return Error("invalid UTF-8 lead byte");
    }
    if (at_ + length > text_.size())
      return Error("UTF-8 cut short");
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<std::uint8_t>(text_[at_ + i]);
      if ((next & 0xC0) != 0x80)
        return Error("invalid UTF-8 continuation");
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return Error("overlong or out-of-range UTF-8");
    if (code >= 0xD800 && code <= 0xDFFF)
      return Error("UTF-8 surrogate");
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool String(std::string* decoded) {
    Take('"');
    std::string out;
    for (;;) {
      if (!More())
        return Error("string not closed");
      const auto byte = static_cast<std::uint8_t>(Peek());
      if (byte == '"') {
        ++at_;
        break;
      }
      if (byte < 0x20)
        return Error("raw control character in a string");
      if (byte == '\\') {
        ++at_;
        if (!More() || !Escape(out))
          return Error("bad escape");
      } else if (byte < 0x80) {
        out += static_cast<char>(byte);
        ++at_;
      } else if (!Utf8(out)) {
        return false;
      }
    }
    if (decoded)
      *decoded = std::move(out);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string fault_;
  std::map<std::string, std::string> strings_;
};

}  // namespace lu::testlib
