// The fixture of the contract suite: a fresh environment and scratch
// directory per test, and file helpers that go through the platform under
// test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "contract_env.h"
#include "launcher/trust/platform/trust_platform.h"
#include "platform/platform.h"

namespace lu::contract {

class PlatformContract : public ::testing::Test {
 protected:
  void SetUp() override;

  Platform& Os() { return env_->Os(); }
  TrustPlatform& Trust() { return env_->Trust(); }
  ContractEnv& Env() { return *env_; }
  bool IsWine() const { return env_->IsWine(); }
  // A path in this test's scratch directory.
  std::string PathIn(const std::string& name) const { return dir_ + "\\" + name; }

  // Creates or overwrites a file; throws when that fails.
  void Write(const std::string& path, const std::string& bytes);
  // The file's whole content, or nullopt when it cannot be opened for reading.
  std::optional<std::string> Read(const std::string& path);
  // A name no other test or run uses at the same time.
  std::string UniqueEventName(const std::string& what);

  std::unique_ptr<ContractEnv> env_;
  std::string dir_;
};

// GetLastError right after a call, for messages that say what was found.
std::string ErrorText(Platform& os);

}  // namespace lu::contract
