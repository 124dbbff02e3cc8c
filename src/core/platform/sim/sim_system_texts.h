// System error texts modelled on Chinese Windows.
#pragma once

#include <map>
#include <string>

#include "platform/platform.h"

namespace lu::sim::detail {

// Code to message, each ending in the full-width stop and CR LF as Windows'
// own texts do. Built once and shared by every machine.
const std::map<Dword, std::string>& ChineseSystemTexts();

}  // namespace lu::sim::detail
