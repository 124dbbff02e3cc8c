// The one exception family of the system. Every failure carries exactly one
// message text (bytes of the ANSI code page), and that text is its whole report.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lu {

class EFailure : public std::exception {
 public:
  explicit EFailure(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  // Moves the message out, which allocates nothing; the failure is spent.
  std::string TakeMessage() noexcept { return std::move(message_); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The update helper's own failures.
class ELoginUpdate : public EFailure {
 public:
  using EFailure::EFailure;
};

// Failures of the file services: open, create, short read or write.
class EFileError : public EFailure {
 public:
  using EFailure::EFailure;
};

// An integer text that does not convert.
class EConvertError : public EFailure {
 public:
  using EFailure::EFailure;
};

// Its text fits in the string's own buffer, so making it allocates nothing.
class EOutOfMemory : public EFailure {
 public:
  EOutOfMemory() : EFailure("Out of memory") {}
};

}  // namespace lu
