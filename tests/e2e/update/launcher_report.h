// Where the launcher stand-in tells what it did: key=value lines in its report
// file for the tests, and plain sentences on standard output for a person.
#pragma once

#include <optional>
#include <string>

#include "testlib/win32/update_support.h"

namespace lu::e2e {

using namespace testlib;

class LauncherReport {
 public:
  LauncherReport(std::string path, std::string narrator)
      : path_(std::move(path)), narrator_(std::move(narrator)) {}

  // Appends one line, on disk at once: the test reads it while this runs.
  void Record(const std::string& key, const std::string& value) const;
  // A sentence for the demo, prefixed by the narrator's name; silent otherwise.
  void Say(const std::string& sentence) const;
  // The worker's status in words, for the demo; silent otherwise.
  void SayResult(const std::optional<ResultRecord>& result) const;

 private:
  std::string path_;
  std::string narrator_;
};

// What a status means and the detail, as lines for a person.
void TellResult(const std::optional<ResultRecord>& result);

// Standard output in UTF-8 from text in the ANSI code page.
void PrintUtf8(const std::string& ansiText);

}  // namespace lu::e2e
