#include "support/paths.h"

namespace lu {

namespace {

constexpr Dword kFullPathBufferSize = 260;
constexpr std::string_view kPathSeparators = "\\:";
constexpr std::string_view kExtensionSeparators = ".\\:";

std::uint8_t ByteAt(std::string_view text, std::size_t position) {
  return static_cast<std::uint8_t>(text[position - 1]);
}

bool IsPathSeparator(char byte) {
  return byte == '\\' || byte == ':';
}

}  // namespace

ByteKind ByteKindAt(const DbcsState& dbcs, std::string_view text, std::size_t position) {
  if (!dbcs.Enabled || position == 0 || position > text.size())
    return ByteKind::Single;
  const std::uint8_t byte = ByteAt(text, position);
  if (byte == 0)
    return ByteKind::Single;
  // A byte outside the lead set always ends a character, so the parity of the
  // lead-set run just before this byte tells whether it completes a pair.
  std::size_t leadRun = 0;
  for (std::size_t i = position - 1; i >= 1 && dbcs.IsLead(ByteAt(text, i)); --i)
    ++leadRun;
  if (leadRun % 2 == 1)
    return ByteKind::Trail;
  return dbcs.IsLead(byte) ? ByteKind::Lead : ByteKind::Single;
}

std::size_t LastSeparatorPos(const DbcsState& dbcs, std::string_view separators,
                             std::string_view text) {
  std::size_t i = text.size();
  while (i >= 1) {
    const char byte = text[i - 1];
    if (byte != 0 && separators.find(byte) != std::string_view::npos) {
      if (ByteKindAt(dbcs, text, i) != ByteKind::Trail)
        return i;
      // The lead byte of that character cannot be a separator either.
      if (i < 2)
        break;
      i -= 2;
      continue;
    }
    --i;
  }
  return 0;
}

std::string FileNameOf(const DbcsState& dbcs, std::string_view path) {
  return std::string(path.substr(LastSeparatorPos(dbcs, kPathSeparators, path)));
}

std::string DirectoryPrefixOf(const DbcsState& dbcs, std::string_view path) {
  return std::string(path.substr(0, LastSeparatorPos(dbcs, kPathSeparators, path)));
}

std::string DirectoryOf(const DbcsState& dbcs, std::string_view path) {
  std::size_t i = LastSeparatorPos(dbcs, kPathSeparators, path);
  // The backslash stays only where it belongs to a root: "C:\" or a leading "\\".
  if (i > 1 && path[i - 1] == '\\') {
    const bool afterSeparator =
        IsPathSeparator(path[i - 2]) && ByteKindAt(dbcs, path, i - 1) == ByteKind::Single;
    if (!afterSeparator)
      --i;
  }
  return std::string(path.substr(0, i));
}

std::string ExtensionOf(const DbcsState& dbcs, std::string_view path) {
  const std::size_t i = LastSeparatorPos(dbcs, kExtensionSeparators, path);
  if (i == 0 || path[i - 1] != '.')
    return {};
  return std::string(path.substr(i - 1));
}

std::string WithoutTrailingDelimiter(const DbcsState& dbcs, std::string_view path) {
  if (!path.empty() && path.back() == '\\' &&
      ByteKindAt(dbcs, path, path.size()) == ByteKind::Single) {
    path.remove_suffix(1);
  }
  return std::string(path);
}

std::string FullPathOf(Platform& os, std::string_view path) {
  char buffer[kFullPathBufferSize] = {};
  const Dword length = os.GetFullPathNameA(std::string(path), kFullPathBufferSize, buffer);
  // A result that does not fit comes back as the size it would need, with
  // nothing usable in the buffer.
  if (length == 0 || length >= kFullPathBufferSize)
    return {};
  return std::string(buffer, length);
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i]))
      return false;
  }
  return true;
}

std::string TrimBlanks(std::string_view text) {
  const auto isBlank = [](char byte) { return static_cast<std::uint8_t>(byte) <= 0x20; };
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

char UpperAscii(char byte) {
  if (byte >= 'a' && byte <= 'z')
    return static_cast<char>(byte - ('a' - 'A'));
  return byte;
}

std::size_t FindSubText(std::string_view needle, std::string_view text) {
  if (needle.empty() || text.empty())
    return 0;
  const std::size_t found = text.find(needle);
  return found == std::string_view::npos ? 0 : found + 1;
}

}  // namespace lu
