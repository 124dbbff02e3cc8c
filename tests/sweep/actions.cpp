#include "actions.h"

#include <algorithm>

#include "platform/win_constants.h"

namespace lu::sweep {

namespace {

using sim::Op;

class ActionReader {
 public:
  explicit ActionReader(const RunFacts& facts) : facts_(facts) {}

  void Read(const sim::CallRecord& call) {
    const std::string& arg = call.Argument;
    switch (call.Operation) {
      case Op::OpenProcess:
        Add("open the launcher's process");
        break;
      case Op::CreateFileA:
        ReadOpen(call);
        break;
      case Op::OpenEventA:
        Add("open the event " + arg.substr(arg.rfind('-') + 1));
        break;
      case Op::GetFileAttributesA:
        Add((IsDirectoryOfTheChain(arg) ? "check the directory " : "look up ") + Shown(arg));
        break;
      case Op::CryptCreateHash:
        hashing_ = true;
        break;
      case Op::CryptDestroyHash:
        hashing_ = false;
        break;
      case Op::WriteFile:
        if (arg == facts_.ResultTmp)
          Add("report " + call.Written.substr(7, call.Written.find("\r\n") - 7));
        break;
      case Op::FlushFileBuffers:
        if (arg != facts_.ResultTmp)
          Add("flush " + Shown(arg));
        break;
      case Op::CopyFileA:
        Add("copy " + Shown(arg));
        break;
      case Op::MoveFileExA:
        if (arg != facts_.ResultTmp)
          Add("move " + Shown(arg));
        break;
      case Op::ReplaceFileA:
        Add("replace " + Shown(arg));
        break;
      case Op::DeleteFileA:
        Add("delete " + Shown(arg));
        break;
      case Op::SetEvent:
        Add("signal ready");
        break;
      case Op::WaitForMultipleObjects:
        Add(++multipleWaits_ == 1 ? "wait for the commit" : "wait for the launcher's exit");
        break;
      case Op::WaitForSingleObject:
        Add(arg == "0" ? "check that the launcher runs" : "wait out the grace period");
        break;
      case Op::CreateProcessA:
        Add("start " + Shown(arg));
        break;
      case Op::MessageBoxA:
        Add("show the failure");
        break;
      default:
        break;
    }
  }

  std::vector<std::string> Take() { return std::move(actions_); }

 private:
  void ReadOpen(const sim::CallRecord& call) {
    const std::string& arg = call.Argument;
    if (call.Disposition == win::OPEN_ALWAYS) {
      Add("lock " + Shown(arg));
    } else if (call.Disposition == win::CREATE_ALWAYS) {
      if (arg != facts_.ResultTmp)
        Add("write " + Shown(arg));
    } else if (call.Access == win::GENERIC_READ) {
      Add((hashing_ ? "digest " : "read ") + Shown(arg));
    }
  }

  bool IsDirectoryOfTheChain(const std::string& path) const {
    const auto& chain = facts_.DirectoryChain;
    return std::find(chain.begin(), chain.end(), path) != chain.end();
  }

  std::string Shown(const std::string& path) const {
    for (const auto& [prefix, name] :
         {std::pair{facts_.JobDir, "{job}"}, std::pair{facts_.TargetDir, "{dir}"}}) {
      if (path.rfind(prefix, 0) == 0)
        return name + path.substr(prefix.size());
    }
    return path;
  }

  void Add(std::string action) { actions_.push_back(std::move(action)); }

  const RunFacts& facts_;
  std::vector<std::string> actions_;
  bool hashing_ = false;
  int multipleWaits_ = 0;
};

}  // namespace

std::vector<std::string> ActionsOf(std::span<const sim::CallRecord> log, const RunFacts& facts) {
  ActionReader reader(facts);
  for (const sim::CallRecord& call : log)
    reader.Read(call);
  return reader.Take();
}

}  // namespace lu::sweep
