// What a sweep test gathers from its runs and prints for the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lu::sweep {

class SweepReport {
 public:
  void Add(const std::vector<std::string>& violations) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++runs_;
    violations_.insert(violations_.end(), violations.begin(), violations.end());
  }

  void AddOutcomes(const std::map<std::string, std::size_t>& outcomes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [kind, count] : outcomes)
      outcomes_[kind] += count;
  }

  std::size_t Runs() const { return runs_; }
  bool Clean() const { return violations_.empty(); }

  // The first violations, enough to see the pattern, and how many there are
  // of each kind: what was wrong, its figures left out.
  std::string Summary() const {
    std::string text = std::to_string(violations_.size()) + " violations";
    for (std::size_t i = 0; i < violations_.size() && i < 25; ++i)
      text += "\n  " + violations_[i];
    // Each kind with its count and its first violation.
    std::map<std::string, std::pair<std::size_t, const std::string*>> kinds;
    for (const std::string& violation : violations_) {
      const std::size_t what = violation.find(": ");
      std::string kind = what == std::string::npos ? violation : violation.substr(what + 2);
      kind.erase(
          std::remove_if(kind.begin(), kind.end(), [](char c) { return c >= '0' && c <= '9'; }),
          kind.end());
      auto& [count, first] = kinds[kind.substr(0, kind.find('\n'))];
      if (count++ == 0)
        first = &violation;
    }
    text += "\n  by kind:";
    for (const auto& [kind, seen] : kinds)
      text += "\n  " + std::to_string(seen.first) + " " + kind + ", first:\n    " + *seen.second;
    return text;
  }

  void Print(const std::string& sweep, const std::string& scenario,
             const std::string& coverage) const {
    std::printf("[sweep] %s %s: %zu runs, %s\n", sweep.c_str(), scenario.c_str(), runs_,
                coverage.c_str());
    for (const auto& [kind, count] : outcomes_)
      std::printf("[sweep]     %6zu %s\n", count, kind.c_str());
  }

 private:
  std::mutex mutex_;
  std::size_t runs_ = 0;
  std::vector<std::string> violations_;
  std::map<std::string, std::size_t> outcomes_;
};

}  // namespace lu::sweep
