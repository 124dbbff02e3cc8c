#include "tool_arguments.h"

namespace lu::tool {
namespace {

// Decimal digits only, at most 4294967295.
std::optional<std::uint32_t> DecimalOf(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 0xFFFFFFFFu / 10)
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

TArguments::TArguments(const std::vector<std::string>& words, const std::set<std::string>& valued,
                       const std::set<std::string>& flags) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.rfind("--", 0) != 0) {
      operands_.push_back(word);
      continue;
    }
    const bool takesValue = valued.count(word) != 0;
    if (!takesValue && flags.count(word) == 0)
      throw EUsage("未知选项：" + word);
    if (options_.count(word) != 0)
      throw EUsage("选项重复：" + word);
    // An empty word ends the command line, so `--target ""` reads the next
    // option as the value: no value begins with "--".
    if (takesValue && (i + 1 == words.size() || words[i + 1].rfind("--", 0) == 0))
      throw EUsage("选项缺少值：" + word);
    options_[word] = takesValue ? words[++i] : "";
  }
}

std::string TArguments::Text(const std::string& option) const {
  const auto found = options_.find(option);
  return found == options_.end() ? std::string() : found->second;
}

std::string TArguments::Required(const std::string& option) const {
  if (!Has(option) || Text(option).empty())
    throw EUsage("缺少选项：" + option);
  return Text(option);
}

std::optional<std::uint32_t> TArguments::Number(const std::string& option) const {
  if (!Has(option))
    return std::nullopt;
  const std::string text = Text(option);
  const std::optional<std::uint32_t> value = DecimalOf(text);
  if (!value)
    throw EUsage("选项 " + option + " 的值不是 0 到 4294967295 之间的十进制数：" + text);
  return value;
}

const std::vector<std::string>& TArguments::Operands(std::size_t count, const char* what) const {
  if (operands_.size() < count)
    throw EUsage(std::string("缺少") + what);
  if (operands_.size() > count)
    throw EUsage("多余的参数：" + operands_[count]);
  return operands_;
}

}  // namespace lu::tool
