// The path rules on any bytes, with the double-byte characters of code page
// 936 and with a single-byte code page: byte kinds follow a left-to-right walk,
// and the parts of a path put it back together.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "support/dbcs.h"
#include "support/paths.h"

namespace {

using lu::ByteKind;
using lu::fuzz::Require;

// The kind of every byte, found by reading characters from the start: a lead
// byte takes the next byte as its trail, and a NUL is always single.
std::vector<ByteKind> KindsByWalk(const lu::DbcsState& dbcs, std::string_view text) {
  std::vector<ByteKind> kinds;
  bool afterLead = false;
  for (const char byte : text) {
    const auto value = static_cast<std::uint8_t>(byte);
    if (value == 0) {
      kinds.push_back(ByteKind::Single);
      afterLead = false;
    } else if (afterLead) {
      kinds.push_back(ByteKind::Trail);
      afterLead = false;
    } else {
      afterLead = dbcs.IsLead(value);
      kinds.push_back(afterLead ? ByteKind::Lead : ByteKind::Single);
    }
  }
  return kinds;
}

std::size_t LastSeparatorByWalk(const std::vector<ByteKind>& kinds, std::string_view separators,
                                std::string_view text) {
  for (std::size_t i = text.size(); i >= 1; --i) {
    if (text[i - 1] != '\0' && separators.find(text[i - 1]) != std::string_view::npos &&
        kinds[i - 1] != ByteKind::Trail) {
      return i;
    }
  }
  return 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void CheckPath(const lu::DbcsState& dbcs, std::string_view path) {
  const std::vector<ByteKind> kinds = KindsByWalk(dbcs, path);
  for (std::size_t i = 1; i <= path.size(); ++i)
    Require(lu::ByteKindAt(dbcs, path, i) == kinds[i - 1], "ByteKindAt agrees with the walk");
  Require(lu::ByteKindAt(dbcs, path, 0) == ByteKind::Single, "position 0 is single");
  Require(lu::ByteKindAt(dbcs, path, path.size() + 1) == ByteKind::Single,
          "a position past the end is single");

  const std::size_t separator = lu::LastSeparatorPos(dbcs, "\\:", path);
  Require(separator == LastSeparatorByWalk(kinds, "\\:", path),
          "LastSeparatorPos finds the last separator that is no trail byte");
  Require(lu::LastSeparatorPos(dbcs, ".\\:", path) == LastSeparatorByWalk(kinds, ".\\:", path),
          "LastSeparatorPos finds the last dot or separator that is no trail byte");

  const std::string prefix = lu::DirectoryPrefixOf(dbcs, path);
  const std::string name = lu::FileNameOf(dbcs, path);
  Require(prefix + name == path, "DirectoryPrefixOf + FileNameOf is the path");
  Require(prefix.size() == separator, "the prefix ends at the last separator");

  const std::string directory = lu::DirectoryOf(dbcs, path);
  // The last backslash goes unless it follows a separator that is a single byte:
  // a root such as "C:\" or a leading "\\" keeps it.
  const std::size_t n = prefix.size();
  const bool keepsBackslash =
      n < 2 || prefix.back() != '\\' ||
      ((prefix[n - 2] == '\\' || prefix[n - 2] == ':') && kinds[n - 2] == ByteKind::Single);
  Require(directory == prefix.substr(0, keepsBackslash ? n : n - 1),
          "DirectoryOf is the prefix without a backslash that no root needs");

  const std::string extension = lu::ExtensionOf(dbcs, path);
  Require(extension.empty() || (extension.front() == '.' && EndsWith(name, extension)),
          "ExtensionOf is empty or a dotted suffix of the file name");

  const bool endsInDelimiter =
      !path.empty() && path.back() == '\\' && kinds.back() == ByteKind::Single;
  Require(lu::WithoutTrailingDelimiter(dbcs, path) ==
              path.substr(0, path.size() - (endsInDelimiter ? 1 : 0)),
          "WithoutTrailingDelimiter drops exactly a last single backslash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  CheckPath(lu::DbcsState::Gbk(), path);
  CheckPath(lu::DbcsState::SingleByte(), path);
  return 0;
}
