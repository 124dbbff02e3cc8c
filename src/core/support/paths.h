// Path and name rules on byte strings of the ANSI code page. The path
// operations step over double-byte characters, so that a trail byte 0x5C is
// never taken for a backslash; comparisons, trimming and search work on single
// bytes. Positions are 1-based, as in the rules they implement.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/dbcs.h"

namespace lu {

enum class ByteKind { Single, Lead, Trail };

ByteKind ByteKindAt(const DbcsState& dbcs, std::string_view text, std::size_t position);
// Position of the last byte of `separators` that is not a trail byte; 0 when none.
std::size_t LastSeparatorPos(const DbcsState& dbcs, std::string_view separators,
                             std::string_view text);

std::string FileNameOf(const DbcsState& dbcs, std::string_view path);
std::string DirectoryPrefixOf(const DbcsState& dbcs, std::string_view path);
std::string DirectoryOf(const DbcsState& dbcs, std::string_view path);
std::string ExtensionOf(const DbcsState& dbcs, std::string_view path);
std::string WithoutTrailingDelimiter(const DbcsState& dbcs, std::string_view path);

// GetFullPathNameA into 260 bytes; empty when the call fails or the full form
// would not fit.
std::string FullPathOf(Platform& os, std::string_view path);

bool SameTextNoCase(std::string_view a, std::string_view b);
std::string TrimBlanks(std::string_view text);
char UpperAscii(char byte);
std::size_t FindSubText(std::string_view needle, std::string_view text);

}  // namespace lu
