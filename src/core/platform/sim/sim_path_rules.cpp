#include "platform/sim/sim_path_rules.h"

#include <cstring>

namespace lu::sim::detail {

namespace {

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits on backslashes outside double-byte characters, keeping empty pieces.
std::vector<std::string> SplitOnSeparators(const std::string& text, bool dbcs) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsLeadByte(dbcs, byte) && i + 1 < text.size()) {
      pieces.back() += text.substr(i, 2);
      ++i;
    } else if (byte == '\\') {
      pieces.emplace_back();
    } else {
      pieces.back() += text[i];
    }
  }
  return pieces;
}

std::string SlashesToBackslashes(const std::string& text, bool dbcs) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (IsLeadByte(dbcs, static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] == '/') {
      out[i] = '\\';
    }
  }
  return out;
}

bool IsLastByteSeparator(const std::string& text, bool dbcs) {
  const auto pieces = SplitOnSeparators(text, dbcs);
  return pieces.size() > 1 && pieces.back().empty();
}

// Resolves ".", ".." (never above the root) and repeated separators, and
// drops trailing dots and blanks of the last name, as Windows does.
std::string NormaliseBelowRoot(const std::string& rest, bool dbcs, bool& trailing) {
  const auto pieces = SplitOnSeparators(rest, dbcs);
  trailing = pieces.size() > 1 && pieces.back().empty();
  std::vector<std::string> names;
  bool lastWasName = false;
  for (const auto& piece : pieces) {
    if (piece.empty())
      continue;
    lastWasName = false;
    if (piece == ".")
      continue;
    if (piece == "..") {
      if (!names.empty())
        names.pop_back();
      continue;
    }
    names.push_back(piece);
    lastWasName = true;
  }
  if (!trailing && lastWasName) {
    std::string& last = names.back();
    while (!last.empty() && (last.back() == '.' || last.back() == ' '))
      last.pop_back();
    if (last.empty()) {
      names.pop_back();
      trailing = true;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      joined += '\\';
    joined += names[i];
  }
  return joined;
}

std::string DriveResult(const std::string& drive, const std::string& rest, bool dbcs) {
  bool trailing = false;
  const std::string below = NormaliseBelowRoot(rest, dbcs, trailing);
  std::string out = drive + "\\" + below;
  if (trailing && !below.empty())
    out += '\\';
  return out;
}

// The root of a full path: "C:\" or "\\server\share\".
std::string RootWithSeparator(const std::string& full, bool dbcs) {
  if (full.size() >= 2 && full[1] == ':')
    return full.substr(0, 2) + "\\";
  const auto pieces = SplitOnSeparators(full, dbcs);  // "", "", server, share, ...
  std::string root = "\\\\";
  if (pieces.size() > 2)
    root += pieces[2];
  if (pieces.size() > 3)
    root += "\\" + pieces[3];
  return root + "\\";
}

std::optional<std::string> UncFullPath(const std::string& path, bool dbcs) {
  const auto pieces = SplitOnSeparators(path, dbcs);  // "", "", server, share, rest...
  if (pieces.size() <= 3)
    return path;  // "\\", "\\server", "\\server\"
  const std::string root = "\\\\" + pieces[2] + "\\" + pieces[3];
  std::string rest;
  for (std::size_t i = 4; i < pieces.size(); ++i)
    rest += "\\" + pieces[i];
  bool trailing = false;
  const std::string below = NormaliseBelowRoot(rest, dbcs, trailing);
  if (below.empty())
    return trailing ? root + "\\" : root;
  return root + "\\" + below + (trailing ? "\\" : "");
}

bool IsForbiddenInName(unsigned char byte, bool wildcards) {
  if (byte < 0x20)
    return true;
  if (wildcards && (byte == '*' || byte == '?'))
    return false;
  return std::strchr("<>:\"|?*", byte) != nullptr;
}

bool IsValidName(const std::string& name, bool dbcs, bool wildcards) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(dbcs, byte) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (IsForbiddenInName(byte, wildcards))
      return false;
  }
  return true;
}

bool IsDosDeviceName(const std::string& name) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  const std::string upper = UpperName(name, false);
  for (const char* device : kDevices) {
    if (upper == device)
      return true;
  }
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// Windows before 11 takes a last name that is a DOS device, whatever its
// extension, a colon or blanks after it, as the device itself: "C:\Game\nul.txt"
// is "\\.\nul". It looks at the path as given, before "." and ".." are
// resolved, and never inside a UNC or device path.
std::optional<std::string> DosDevicePath(const std::string& path, bool dbcs) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\')
    return std::nullopt;
  const auto pieces = SplitOnSeparators(path, dbcs);
  std::string name = pieces.back();
  if (pieces.size() == 1 && name.size() >= 2 &&
      IsAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    name.erase(0, 2);  // drive-relative
  }
  name = name.substr(0, name.find('.'));
  if (!name.empty() && name.back() == ':')
    name.pop_back();
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  if (!IsDosDeviceName(name))
    return std::nullopt;
  return "\\\\.\\" + name;
}

std::optional<std::string> NormalisedFullPath(const std::string& s, const std::string& current,
                                              bool dbcs) {
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    // Device paths, "\\?\" included: only file calls take those literally.
    if (s.size() >= 3 && (s[2] == '.' || s[2] == '?') && (s.size() == 3 || s[3] == '\\')) {
      bool trailing = false;
      const std::string below = NormaliseBelowRoot(s.size() > 4 ? s.substr(4) : "", dbcs, trailing);
      return "\\\\" + s.substr(2, 1) + "\\" + below + (trailing && !below.empty() ? "\\" : "");
    }
    return UncFullPath(s, dbcs);
  }
  if (s.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    if (s.size() > 2 && s[2] == '\\')
      return DriveResult(s.substr(0, 2), s.substr(3), dbcs);
    // Drive-relative: against the current directory when it is on that drive,
    // otherwise against the drive's root.
    const bool sameDrive =
        current.size() >= 2 && current[1] == ':' &&
        UpperName(current.substr(0, 1), false) == UpperName(s.substr(0, 1), false);
    if (sameDrive)
      return NormalisedFullPath(current + "\\" + s.substr(2), current, dbcs);
    return DriveResult(s.substr(0, 2), s.substr(2), dbcs);
  }
  if (s[0] == '\\')
    return NormalisedFullPath(RootWithSeparator(current, dbcs) + s.substr(1), current, dbcs);
  std::string base = current;
  if (!IsLastByteSeparator(base, dbcs))
    base += '\\';
  return NormalisedFullPath(base + s, current, dbcs);
}

}  // namespace

bool IsLeadByte(bool dbcs, unsigned char byte) {
  return dbcs && byte >= 0x81 && byte <= 0xFE;
}

std::string UpperName(const std::string& name, bool dbcs) {
  std::string out = name;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (IsLeadByte(dbcs, byte) && i + 1 < out.size()) {
      ++i;
    } else if (byte >= 'a' && byte <= 'z') {
      out[i] = static_cast<char>(byte - 0x20);
    }
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b, bool dbcs) {
  return a.size() == b.size() && UpperName(a, dbcs) == UpperName(b, dbcs);
}

std::optional<std::string> FullPathName(const std::string& path, const std::string& current,
                                        bool dbcs) {
  if (path.empty())
    return std::nullopt;
  const std::string s = SlashesToBackslashes(path, dbcs);
  if (auto device = DosDevicePath(s, dbcs))
    return device;
  return NormalisedFullPath(s, current, dbcs);
}

SplitPath SplitFullPath(const std::string& full, bool dbcs, bool wildcardLeaf) {
  using Kind = SplitPath::Kind;
  SplitPath split;
  std::string s = full;
  if (s.rfind("\\\\?\\UNC\\", 0) == 0) {
    s = "\\\\" + s.substr(8);
  } else if (s.rfind("\\\\?\\", 0) == 0) {
    s = s.substr(4);
  }
  auto pieces = SplitOnSeparators(s, dbcs);
  std::size_t first = 0;
  if (s.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    if (pieces[0].size() != 2)
      return split;  // "C:x" is not a full path
    split.PathKind = Kind::Drive;
    split.Root = pieces[0];
    first = 1;
  } else if (pieces.size() >= 3 && pieces[0].empty() && pieces[1].empty()) {
    if (pieces[2].empty()) {
      split.PathKind = pieces.size() == 3 ? Kind::UncEmpty : Kind::Invalid;
      return split;
    }
    if (pieces[2] == "." || pieces[2] == "?")
      return split;
    if (pieces.size() == 3 || (pieces.size() == 4 && pieces[3].empty())) {
      split.PathKind = Kind::ServerOnly;
      return split;
    }
    split.PathKind = Kind::Unc;
    split.Root = "\\\\" + pieces[2] + "\\" + pieces[3];
    first = 4;
  } else {
    return split;
  }
  split.TrailingSeparator = pieces.size() > first && pieces.back().empty();
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (pieces[i].empty())
      continue;
    const bool leaf = i + 1 == pieces.size();
    if (!IsValidName(pieces[i], dbcs, wildcardLeaf && leaf)) {
      split.PathKind = Kind::Invalid;
      return split;
    }
    split.Names.push_back(pieces[i]);
  }
  return split;
}

bool MatchesWildcard(const std::string& pattern, const std::string& name, bool dbcs) {
  const std::string p = UpperName(pattern, dbcs);
  const std::string n = UpperName(name, dbcs);
  // Classic backtracking match over bytes; "?" matches one byte.
  std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*')
    ++pi;
  return pi == p.size();
}

}  // namespace lu::sim::detail
