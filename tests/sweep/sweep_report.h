// What a sweep test gathers from its runs and prints for the record.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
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

  // The first violations, enough to see the pattern.
  std::string Summary() const {
    std::string text = std::to_string(violations_.size()) + " violations";
    for (std::size_t i = 0; i < violations_.size() && i < 25; ++i)
      text += "\n  " + violations_[i];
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
