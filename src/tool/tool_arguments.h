// The words of a subcommand: its operands and its "--name value" options.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "failure/errors.h"

namespace lu::tool {

// A command line the tool refuses; the message names the fault.
class EUsage : public EFailure {
 public:
  explicit EUsage(std::string message) : EFailure(std::move(message)) {}
};

class TArguments {
 public:
  // `valued` take the next word as their value; `flags` take none. Raises
  // EUsage for an unknown option, one given twice or one without its value.
  TArguments(const std::vector<std::string>& words, const std::set<std::string>& valued,
             const std::set<std::string>& flags);

  bool Has(const std::string& option) const { return options_.count(option) != 0; }
  std::string Text(const std::string& option) const;                     // "" when absent
  std::string Required(const std::string& option) const;                 // EUsage when absent
  std::optional<std::uint32_t> Number(const std::string& option) const;  // decimal
  // Exactly `count` operands, or EUsage naming what is missing or extra.
  const std::vector<std::string>& Operands(std::size_t count, const char* what) const;

 private:
  std::map<std::string, std::string> options_;
  std::vector<std::string> operands_;
};

}  // namespace lu::tool
