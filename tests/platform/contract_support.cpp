#include "contract_support.h"

#include <stdexcept>

#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {

using namespace lu::win;

void PlatformContract::SetUp() {
  env_ = MakeContractEnv();
  dir_ = env_->NewScratchDirectory();
}

void PlatformContract::Write(const std::string& path, const std::string& bytes) {
  ScopedObject file = ScopedFile(
      Os(), Os().CreateFileA(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
  if (!file.Valid())
    throw std::runtime_error("cannot create " + path + ": " + ErrorText(Os()));
  Dword written = 0;
  if (!Os().WriteFile(file.Get(), bytes.data(), static_cast<Dword>(bytes.size()), written) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write " + path + ": " + ErrorText(Os()));
  }
}

std::optional<std::string> PlatformContract::Read(const std::string& path) {
  ScopedObject file =
      ScopedFile(Os(), Os().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!file.Valid())
    return std::nullopt;
  std::string bytes;
  char chunk[4096];
  Dword read = 0;
  while (Os().ReadFile(file.Get(), chunk, sizeof chunk, read) && read > 0)
    bytes.append(chunk, read);
  return bytes;
}

std::string PlatformContract::UniqueEventName(const std::string& what) {
  static int counter = 0;
  return "Local\\lu-contract-" + std::to_string(env_->CurrentProcessId()) + "-" +
         std::to_string(++counter) + "-" + what;
}

std::string ErrorText(Platform& os) {
  return "last error " + std::to_string(os.GetLastError());
}

}  // namespace lu::contract
