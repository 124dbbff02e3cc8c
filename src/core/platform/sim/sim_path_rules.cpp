#include "platform/sim/sim_path_rules.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace lu::sim::detail {

namespace {

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pieces of `text` between backslashes outside double-byte characters,
// empty ones included, one at a time. The pieces view `text`.
class PieceReader {
 public:
  PieceReader(std::string_view text, bool dbcs) : text_(text), dbcs_(dbcs) {}

  // False once every piece has been read, leaving `piece` as it was.
  bool Next(std::string_view& piece) {
    if (done_)
      return false;
    const std::size_t begin = at_;
    for (; at_ < text_.size(); ++at_) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (IsLeadByte(dbcs_, byte) && at_ + 1 < text_.size()) {
        ++at_;
      } else if (byte == '\\') {
        piece = text_.substr(begin, at_ - begin);
        ++at_;
        return true;
      }
    }
    piece = text_.substr(begin);
    done_ = true;
    return true;
  }

 private:
  std::string_view text_;
  bool dbcs_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// An upper bound of the number of pieces of `text`.
std::size_t MostPieces(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\')) + 1;
}

std::vector<std::string_view> SplitOnSeparators(std::string_view text, bool dbcs) {
  std::vector<std::string_view> pieces;
  pieces.reserve(MostPieces(text));
  PieceReader reader(text, dbcs);
  std::string_view piece;
  while (reader.Next(piece))
    pieces.push_back(piece);
  return pieces;
}

std::string SlashesToBackslashes(std::string_view text, bool dbcs) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (IsLeadByte(dbcs, static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] == '/') {
      out[i] = '\\';
    }
  }
  return out;
}

// Where the last piece of SplitOnSeparators(text) begins: 0 when there is
// no separator.
std::size_t LastPieceStart(std::string_view text, bool dbcs) {
  PieceReader reader(text, dbcs);
  std::string_view piece;
  while (reader.Next(piece)) {
  }
  return static_cast<std::size_t>(piece.data() - text.data());
}

bool IsLastByteSeparator(std::string_view text, bool dbcs) {
  const std::size_t start = LastPieceStart(text, dbcs);
  return start > 0 && start == text.size();
}

// Resolves ".", ".." (never above the root) and repeated separators, and
// drops trailing dots and blanks of the last name, as Windows does. Appends
// the names to `out`; false when there are none.
bool AppendBelowRoot(std::string_view rest, bool dbcs, bool& trailing, std::string& out) {
  std::vector<std::string_view> names;
  names.reserve(MostPieces(rest));
  PieceReader reader(rest, dbcs);
  std::string_view piece;
  std::size_t pieces = 0;
  bool lastWasName = false;
  while (reader.Next(piece)) {
    ++pieces;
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
  trailing = pieces > 1 && piece.empty();
  if (!trailing && lastWasName) {
    std::string_view& last = names.back();
    while (!last.empty() && (last.back() == '.' || last.back() == ' '))
      last.remove_suffix(1);
    if (last.empty()) {
      names.pop_back();
      trailing = true;
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      out += '\\';
    out += names[i];
  }
  return !names.empty();
}

std::string DriveResult(std::string_view drive, std::string_view rest, bool dbcs) {
  std::string out;
  out.reserve(drive.size() + rest.size() + 2);
  out += drive;
  out += '\\';
  bool trailing = false;
  if (AppendBelowRoot(rest, dbcs, trailing, out) && trailing)
    out += '\\';
  return out;
}

// The root of a full path: "C:\" or "\\server\share\".
std::string RootWithSeparator(std::string_view full, bool dbcs) {
  std::string root;
  if (full.size() >= 2 && full[1] == ':') {
    root = full.substr(0, 2);
    root += '\\';
    return root;
  }
  const auto pieces = SplitOnSeparators(full, dbcs);  // "", "", server, share, ...
  root = "\\\\";
  if (pieces.size() > 2)
    root += pieces[2];
  if (pieces.size() > 3) {
    root += '\\';
    root += pieces[3];
  }
  root += '\\';
  return root;
}

std::optional<std::string> UncFullPath(std::string_view path, bool dbcs) {
  const auto pieces = SplitOnSeparators(path, dbcs);  // "", "", server, share, rest...
  if (pieces.size() <= 3)
    return std::string(path);  // "\\", "\\server", "\\server\"
  // The pieces are joined by single separators: what follows the share,
  // from its separator on, is the text after it.
  const std::size_t shareEnd =
      static_cast<std::size_t>(pieces[3].data() - path.data()) + pieces[3].size();
  std::string out;
  out.reserve(path.size() + 1);
  out += path.substr(0, shareEnd);
  out += '\\';
  bool trailing = false;
  const bool named = AppendBelowRoot(path.substr(shareEnd), dbcs, trailing, out);
  if (!named && !trailing)
    out.pop_back();  // the share itself: "\\server\share"
  else if (named && trailing)
    out += '\\';
  return out;
}

bool IsForbiddenInName(unsigned char byte, bool wildcards) {
  if (byte < 0x20)
    return true;
  if (wildcards && (byte == '*' || byte == '?'))
    return false;
  return std::strchr("<>:\"|?*", byte) != nullptr;
}

bool IsValidName(std::string_view name, bool dbcs, bool wildcards) {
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

bool IsDosDeviceName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  const std::string upper = UpperName(name, false);
  for (const std::string_view device : kDevices) {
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
std::optional<std::string> DosDevicePath(std::string_view path, bool dbcs) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\')
    return std::nullopt;
  const std::size_t start = LastPieceStart(path, dbcs);
  std::string_view name = path.substr(start);
  if (start == 0 && name.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(name[0])) &&
      name[1] == ':') {
    name.remove_prefix(2);  // drive-relative
  }
  name = name.substr(0, name.find('.'));
  if (!name.empty() && name.back() == ':')
    name.remove_suffix(1);
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  if (!IsDosDeviceName(name))
    return std::nullopt;
  std::string device = "\\\\.\\";
  device += name;
  return device;
}

std::string Joined(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out += a;
  out += b;
  return out;
}

std::optional<std::string> NormalisedFullPath(std::string_view s, std::string_view current,
                                              bool dbcs) {
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    // Device paths, "\\?\" included: only file calls take those literally.
    if (s.size() >= 3 && (s[2] == '.' || s[2] == '?') && (s.size() == 3 || s[3] == '\\')) {
      std::string out;
      out.reserve(s.size() + 1);
      out += "\\\\";
      out += s[2];
      out += '\\';
      bool trailing = false;
      if (AppendBelowRoot(s.size() > 4 ? s.substr(4) : std::string_view(), dbcs, trailing, out) &&
          trailing)
        out += '\\';
      return out;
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
    if (sameDrive) {
      std::string relative = Joined(current, "\\");
      relative += s.substr(2);
      return NormalisedFullPath(relative, current, dbcs);
    }
    return DriveResult(s.substr(0, 2), s.substr(2), dbcs);
  }
  if (s[0] == '\\') {
    std::string rooted = RootWithSeparator(current, dbcs);
    rooted += s.substr(1);
    return NormalisedFullPath(rooted, current, dbcs);
  }
  std::string base(current);
  if (!IsLastByteSeparator(base, dbcs))
    base += '\\';
  base += s;
  return NormalisedFullPath(base, current, dbcs);
}

}  // namespace

bool IsLeadByte(bool dbcs, unsigned char byte) {
  return dbcs && byte >= 0x81 && byte <= 0xFE;
}

std::string UpperName(std::string_view name, bool dbcs) {
  std::string out(name);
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

namespace {

// Byte `i` of UpperName(name), read in order: `trail` carries whether it is
// the second byte of a double-byte character.
unsigned char UpperByteAt(std::string_view name, std::size_t i, bool dbcs, bool& trail) {
  const auto byte = static_cast<unsigned char>(name[i]);
  if (trail) {
    trail = false;
    return byte;
  }
  if (IsLeadByte(dbcs, byte) && i + 1 < name.size()) {
    trail = true;
    return byte;
  }
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 0x20) : byte;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b, bool dbcs) {
  if (a.size() != b.size())
    return false;
  bool trailA = false;
  bool trailB = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperByteAt(a, i, dbcs, trailA) != UpperByteAt(b, i, dbcs, trailB))
      return false;
  }
  return true;
}

std::optional<std::string> FullPathName(const std::string& path, const std::string& current,
                                        bool dbcs) {
  if (path.empty())
    return std::nullopt;
  std::string converted;
  std::string_view s = path;
  if (path.find('/') != std::string::npos) {
    converted = SlashesToBackslashes(path, dbcs);
    s = converted;
  }
  if (auto device = DosDevicePath(s, dbcs))
    return device;
  return NormalisedFullPath(s, current, dbcs);
}

SplitPathView SplitFullPathView(std::string_view full, bool dbcs, bool wildcardLeaf,
                                std::string& storage) {
  using Kind = SplitPath::Kind;
  SplitPathView split;
  std::string_view s = full;
  if (s.starts_with("\\\\?\\UNC\\")) {
    storage = Joined("\\\\", s.substr(8));
    s = storage;
  } else if (s.starts_with("\\\\?\\")) {
    s.remove_prefix(4);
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
    // "\\server\share": the pieces are joined by single separators.
    split.Root =
        s.substr(0, static_cast<std::size_t>(pieces[3].data() - s.data()) + pieces[3].size());
    first = 4;
  } else {
    return split;
  }
  split.TrailingSeparator = pieces.size() > first && pieces.back().empty();
  // The names take the places of the pieces, which are read ahead of them.
  std::size_t names = 0;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (pieces[i].empty())
      continue;
    const bool leaf = i + 1 == pieces.size();
    if (!IsValidName(pieces[i], dbcs, wildcardLeaf && leaf)) {
      split.PathKind = Kind::Invalid;
      return split;
    }
    pieces[names++] = pieces[i];
  }
  pieces.resize(names);
  split.Names = std::move(pieces);
  return split;
}

SplitPath SplitFullPath(const std::string& full, bool dbcs, bool wildcardLeaf) {
  std::string storage;
  const SplitPathView view = SplitFullPathView(full, dbcs, wildcardLeaf, storage);
  SplitPath split;
  split.PathKind = view.PathKind;
  split.Root = view.Root;
  split.Names.assign(view.Names.begin(), view.Names.end());
  split.TrailingSeparator = view.TrailingSeparator;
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
