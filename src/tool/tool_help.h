// The help of the tool and of each subcommand.
#pragma once

#include <string>

namespace lu::tool {

std::string ToolHelp();
// Empty for a name that is no subcommand.
std::string SubcommandHelp(const std::string& subcommand);
std::string VersionText();

}  // namespace lu::tool
