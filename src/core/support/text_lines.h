// Whole-file line reads and writes.
#pragma once

#include <string>
#include <vector>

#include "support/context.h"

namespace lu {

// Reads the whole file with one read call and splits it into lines, each ended
// by CR LF, a lone CR or a lone LF; a NUL byte ends the text. Raises EFileError,
// also when the read delivers less than the whole file.
std::vector<std::string> ReadTextLines(Context& ctx, const std::string& path);
// Creates (or empties) the file and writes every line followed by CR LF in
// one write call; not flushed. Raises EFileError.
void WriteTextLines(Context& ctx, const std::string& path, const std::vector<std::string>& lines);

}  // namespace lu
