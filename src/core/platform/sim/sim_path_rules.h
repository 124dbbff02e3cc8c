// Windows' path rules as the simulated Windows applies them: full-path
// normalisation and the split of a full path into a root and its names. All
// are double-byte aware, so a trail byte 0x5C is never a separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lu::sim::detail {

bool IsLeadByte(bool dbcs, unsigned char byte);

// Upper-cases ASCII letters, leaving double-byte characters whole.
std::string UpperName(std::string_view name, bool dbcs);
bool SameName(std::string_view a, std::string_view b, bool dbcs);

// GetFullPathNameA's result for `path` against the full path `current`;
// nullopt where Windows fails (the empty path).
std::optional<std::string> FullPathName(const std::string& path, const std::string& current,
                                        bool dbcs);

struct SplitPath {
  enum class Kind { Drive, Unc, ServerOnly, UncEmpty, Invalid };
  Kind PathKind = Kind::Invalid;
  std::string Root;  // "C:" or "\\server\share"
  std::vector<std::string> Names;
  bool TrailingSeparator = false;
};

// Splits a full path (already normalised, or "\\?\" taken literally) into its
// root and names. A name with a character Windows forbids makes it Invalid;
// `wildcardLeaf` allows "*" and "?" in the last name.
SplitPath SplitFullPath(const std::string& full, bool dbcs, bool wildcardLeaf = false);

// The same split as views into `full`, or into `storage` when the path has
// to be rewritten first ("\\?\UNC\"); no names unless Drive or Unc.
struct SplitPathView {
  SplitPath::Kind PathKind = SplitPath::Kind::Invalid;
  std::string_view Root;
  std::vector<std::string_view> Names;
  bool TrailingSeparator = false;
};
SplitPathView SplitFullPathView(std::string_view full, bool dbcs, bool wildcardLeaf,
                                std::string& storage);

// "*" and "?" matching of one name, case-insensitively.
bool MatchesWildcard(const std::string& pattern, const std::string& name, bool dbcs);

}  // namespace lu::sim::detail
