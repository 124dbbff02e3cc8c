// The simulated disk: path lookup, and the test side's view and arrangement
// of files and directories.
#include <algorithm>
#include <stdexcept>

#include "platform/sim/sim_path_rules.h"
#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

// Resolves paths to nodes of an in-memory tree, and lets tests build, change and inspect that
// tree. Locate is the core: it makes the path full, splits it, finds the root and walks down the
// children, returning an error or the node, with its parent and leaf name. AddFile, SetAttributes
// and RemovePath update the durable names at once, while WriteFileAsProcess journals a new name
// and leaves the bytes unflushed. Arrangement mistakes throw std::logic_error; WriteFileAsProcess
// reports refusal by returning false.
bool SameServer(std::string_view uncRoot, std::string_view server, bool dbcs) {
  std::string prefix = "\\\\";
  prefix += server;
  prefix += '\\';
  return uncRoot.size() > prefix.size() && SameName(uncRoot.substr(0, prefix.size()), prefix, dbcs);
}

// The lookups below hand out the stored pointer, so that a walk down a path
// copies none.
const NodePtr* RootNamed(const std::vector<NodePtr>& roots, std::string_view name, bool dbcs) {
  for (const auto& node : roots) {
    if (SameName(node->Name, name, dbcs))
      return &node;
  }
  return nullptr;
}

// The result points into `directory.Children` and is good only until that vector changes;
// FindChild returns a copy for callers that go on to link or unlink nodes.
const NodePtr* ChildNamed(const Node& directory, std::string_view name, bool dbcs) {
  for (const auto& child : directory.Children) {
    if (SameName(child->Name, name, dbcs))
      return &child;
  }
  return nullptr;
}

// Recurses to the root first, so names are appended from the top down. A drive root brings its own
// backslash, giving "C:\" and then "C:\a"; a share root gets one only when a child follows.
void AppendPathOf(const Node& node, std::string& path) {
  if (!node.Parent) {
    path += node.Name;
    if (node.Name.size() == 2)
      path += '\\';
    return;
  }
  AppendPathOf(*node.Parent, path);
  if (path.back() != '\\')
    path += '\\';
  path += node.Name;
}

}  // namespace

Dword NormalisedAttributes(Dword attributes, bool directory) {
  // The directory bit comes from `directory`, not from the caller's mask, and NORMAL is kept only
  // when nothing else is set: READONLY | NORMAL becomes READONLY, and 0 becomes NORMAL for a file.
  attributes &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
  if (directory)
    return attributes | FILE_ATTRIBUTE_DIRECTORY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

std::optional<std::string> State::FullPath(const std::string& path) const {
  return FullPathName(path, CurrentDirectory, Dbcs);
}

NodePtr State::FindRoot(const std::string& root) const {
  const NodePtr* found = RootNamed(Roots, root, Dbcs);
  return found ? *found : nullptr;
}

NodePtr State::FindChild(const Node& directory, const std::string& name) const {
  const NodePtr* found = ChildNamed(directory, name, Dbcs);
  return found ? *found : nullptr;
}

Located State::Locate(const std::string& path, bool wildcardLeaf) const {
  using Kind = SplitPath::Kind;
  Located located;
  // File calls pass a "\\?\" path on without normalising it.
  std::optional<std::string> normalised;
  const bool literal = path.starts_with("\\\\?\\");
  if (!literal) {
    normalised = FullPath(path);
    if (!normalised) {
      located.Error = ERROR_PATH_NOT_FOUND;
      return located;
    }
  }
  // `split` holds views, so the text behind them, `normalised` and `storage` included, has to live
  // until the walk is over.
  std::string storage;
  const SplitPathView split =
      SplitFullPathView(literal ? path : *normalised, Dbcs, wildcardLeaf, storage);
  located.TrailingSeparator = split.TrailingSeparator;
  switch (split.PathKind) {
    case Kind::Invalid:
      located.Error = ERROR_INVALID_NAME;
      return located;
    case Kind::ServerOnly:
      // GetFileAttributes documents ERROR_BAD_NETPATH for a server without a share.
      located.Error = ERROR_BAD_NETPATH;
      return located;
    case Kind::UncEmpty:
      located.Error = ERROR_BAD_PATHNAME;
      return located;
    case Kind::Drive:
    case Kind::Unc:
      break;
  }
  const NodePtr* node = RootNamed(Roots, split.Root, Dbcs);
  if (!node) {
    located.Error = ERROR_PATH_NOT_FOUND;
    if (split.PathKind == Kind::Unc) {
      // For the root "\\srv\share" the next backslash is at index 5, so 3 characters from index 2
      // give "srv". If another root is on that server, only the share name is wrong; otherwise the
      // server itself is unknown.
      const std::string_view server = split.Root.substr(2, split.Root.find('\\', 2) - 2);
      const bool knownServer = std::any_of(Roots.begin(), Roots.end(), [&](const NodePtr& root) {
        return SameServer(root->Name, server, Dbcs);
      });
      located.Error = knownServer ? Dword{67} : ERROR_BAD_NETPATH;  // ERROR_BAD_NET_NAME
    }
    return located;
  }
  for (std::size_t i = 0; i < split.Names.size(); ++i) {
    // Checked before each step down, so "C:\f\x" with a file "f" fails as a missing path, not as a
    // missing leaf.
    if (!(*node)->Directory) {
      located.Error = ERROR_PATH_NOT_FOUND;
      return located;
    }
    const NodePtr* child = ChildNamed(**node, split.Names[i], Dbcs);
    // A missing last name is not an error: Error stays 0, Target stays null, and Parent and Leaf
    // tell a creating caller where the new node goes. A name missing earlier in the path is an
    // error.
    if (i + 1 == split.Names.size()) {
      located.Parent = *node;
      located.Leaf = split.Names[i];
      if (child)
        located.Target = *child;
      break;
    }
    if (!child) {
      located.Error = ERROR_PATH_NOT_FOUND;
      return located;
    }
    node = child;
  }
  // A path that is just a root has a Target but no Parent, which is how WriteFileAsProcess comes
  // to refuse it.
  if (split.Names.empty())
    located.Target = *node;
  // "file\" names a directory that a file cannot be.
  if (located.Target && !located.Target->Directory && split.TrailingSeparator) {
    // Target stays set beside the error, so callers have to test Error as well as Target.
    located.Error = ERROR_INVALID_NAME;
  }
  return located;
}

std::string State::PathOf(const Node& node) {
  // An upper bound, so that the string grows only once: "C:\a\b" reserves 1 + 3 + 2 + 2 = 8 for 6
  // characters.
  std::size_t length = 1;
  for (const Node* at = &node; at; at = at->Parent)
    length += at->Name.size() + 1;
  std::string path;
  path.reserve(length);
  AppendPathOf(node, path);
  return path;
}

void State::Link(const NodePtr& directory, const NodePtr& node) {
  // Parent is a plain pointer and Children holds the shared ones, so ownership runs downwards only
  // and forms no cycle. Volume is inherited from the directory.
  node->Parent = directory.get();
  node->Volume = directory->Volume;
  directory->Children.push_back(node);
}

// The caller must hold its own NodePtr: the erase can drop the last other reference, and `node` is
// still written to afterwards. A root or an already unlinked node is left alone.
void State::Unlink(Node& node) {
  if (!node.Parent)
    return;
  auto& siblings = node.Parent->Children;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [&](const NodePtr& child) { return child.get() == &node; }),
                 siblings.end());
  node.Parent = nullptr;
}

NodePtr State::MakeDirectories(const std::string& path) {
  const SplitPath split = SplitForTest(path);
  return MakeDirectories(split, split.Names.size());
}

SplitPath State::SplitForTest(const std::string& path) const {
  const auto full = FullPath(path);
  SplitPath split = full ? SplitFullPath(*full, Dbcs) : SplitPath{};
  if (split.PathKind != SplitPath::Kind::Drive && split.PathKind != SplitPath::Kind::Unc) {
    throw std::logic_error("sim: not a full path: " + path);
  }
  return split;
}

// Creates whichever of the first `depth` names are missing and leaves existing directories as they
// are. `depth` must not exceed the number of names; 0 returns the root itself.
NodePtr State::MakeDirectories(const SplitPath& split, std::size_t depth) {
  NodePtr node = FindRoot(split.Root);
  if (!node)
    throw std::logic_error("sim: no such drive or share (AddDrive first): " + split.Root);
  for (std::size_t i = 0; i < depth; ++i) {
    NodePtr child = FindChild(*node, split.Names[i]);
    if (!child) {
      child = std::make_shared<Node>();
      child->Name = split.Names[i];
      child->Directory = true;
      child->Attributes = FILE_ATTRIBUTE_DIRECTORY;
      Link(node, child);
      // Has to follow Link: the placement is read from Parent, and a node without one would have
      // its durable name erased instead.
      SetNameDurable(child);
    } else if (!child->Directory) {
      throw std::logic_error("sim: a file is in the way: " + PathOf(*child));
    }
    node = child;
  }
  return node;
}

NodePtr State::Require(const std::string& path) const {
  const Located located = Locate(path);
  // Locate reports a missing leaf without an error, hence the separate test of Target.
  if (located.Error != 0 || !located.Target)
    throw std::logic_error("sim: no such path: " + path);
  return located.Target;
}

bool State::WriteFileAsProcess(const std::string& path, const std::string& bytes) {
  const Located located = Locate(path);
  if (located.Error != 0 || !located.Parent || located.TrailingSeparator)
    return false;
  NodePtr node = located.Target;
  if (node) {
    if (node->Directory || node->DeletePending || (node->Attributes & FILE_ATTRIBUTE_READONLY)) {
      return false;
    }
    if (SharingConflicts(*this, *node, GENERIC_WRITE, 0))
      return false;
  } else {
    node = std::make_shared<Node>();
    node->Name = located.Leaf;
    node->Attributes = FILE_ATTRIBUTE_NORMAL;
    Link(located.Parent, node);
    // Only a new file is journalled, after Link so that the entry records its directory.
    // Overwriting changes no name.
    JournalNames({node});
  }
  // Another program's write, never flushed.
  node->Data = bytes;
  // A size set through SetReportedSize belonged to the old content. MarkReplaced comes after the
  // assignment to Data because it takes its length from there.
  node->ReportedSize.reset();
  MarkReplaced(*node);
  return true;
}

}  // namespace detail

void SimWindows::AddDrive(const std::string& root) {
  // "C:\" becomes "C:", the form in which roots are stored and looked up. At least two characters
  // are kept.
  std::string name = root;
  while (name.size() > 2 && name.back() == '\\')
    name.pop_back();
  const bool drive = name.size() == 2 && name[1] == ':';
  // A share needs a backslash after the server name: "\\srv\share" passes, while "\\srv\" has been
  // trimmed to "\\srv" and is refused.
  const bool share = name.rfind("\\\\", 0) == 0 && name.find('\\', 2) != std::string::npos;
  if (!drive && !share)
    throw std::logic_error("sim: not a drive root or share: " + root);
  // Adding a root again keeps its contents.
  if (state_->FindRoot(name))
    return;
  auto node = std::make_shared<detail::Node>();
  node->Name = name;
  node->Directory = true;
  node->Attributes = FILE_ATTRIBUTE_DIRECTORY;
  // A root is its own volume. Link hands this pointer down to the nodes below, and the journal
  // groups name operations by it.
  node->Volume = node.get();
  state_->Roots.push_back(node);
}

void SimWindows::AddDirectory(const std::string& path) {
  state_->MakeDirectories(path);
}

void SimWindows::AddFile(const std::string& path, const std::string& bytes, Dword attributes) {
  const detail::SplitPath split = state_->SplitForTest(path);
  if (split.Names.empty() || split.TrailingSeparator) {
    throw std::logic_error("sim: a file needs a name: " + path);
  }
  // Stops one name short, so the leaf is left to be created as a file.
  const detail::NodePtr directory = state_->MakeDirectories(split, split.Names.size() - 1);
  detail::NodePtr file = state_->FindChild(*directory, split.Names.back());
  if (file && file->Directory)
    throw std::logic_error("sim: a directory is in the way: " + path);
  if (!file) {
    file = std::make_shared<detail::Node>();
    file->Name = split.Names.back();
    state_->Link(directory, file);
  }
  // An existing file keeps its node and gets new contents. The attributes are set before
  // SetNameDurable and the bytes before MakeDataDurable, since each copies what it finds.
  file->Data = bytes;
  file->ReportedSize.reset();
  file->Attributes = detail::NormalisedAttributes(attributes, false);
  state_->SetNameDurable(file);
  state_->MakeDataDurable(*file);
}

void SimWindows::SetAttributes(const std::string& path, Dword attributes) {
  const detail::NodePtr node = state_->Require(path);
  node->Attributes = detail::NormalisedAttributes(attributes, node->Directory);
  state_->SetNameDurable(node);
}

void SimWindows::SetReportedSize(const std::string& path, std::uint64_t size) {
  const detail::NodePtr node = state_->Require(path);
  if (node->Directory)
    throw std::logic_error("sim: a directory has no size: " + path);
  // Data is untouched, so FileContent still returns the real bytes.
  node->ReportedSize = size;
}

void SimWindows::RemovePath(const std::string& path) {
  const detail::NodePtr node = state_->Require(path);
  if (!node->Parent)
    throw std::logic_error("sim: a root cannot be removed: " + path);
  if (node->Directory && !node->Children.empty()) {
    throw std::logic_error("sim: directory not empty: " + path);
  }
  // Unlinking first clears Parent, which makes SetNameDurable erase the durable name rather than
  // store it.
  detail::State::Unlink(*node);
  state_->SetNameDurable(node);
}

void SimWindows::SetDeleteBehaviour(DeleteBehaviour behaviour) {
  state_->Delete = behaviour;
}

bool SimWindows::Exists(const std::string& path) const {
  const detail::Located located = state_->Locate(path);
  return located.Error == 0 && located.Target != nullptr;
}

std::optional<std::string> SimWindows::FileContent(const std::string& path) const {
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0 || !located.Target || located.Target->Directory)
    return std::nullopt;
  return located.Target->Data;
}

Dword SimWindows::AttributesOf(const std::string& path) const {
  const detail::Located located = state_->Locate(path);
  if (located.Error != 0 || !located.Target)
    return INVALID_FILE_ATTRIBUTES;
  return located.Target->Attributes;
}

std::map<std::string, std::string> SimWindows::Files() const {
  std::map<std::string, std::string> files;
  // An explicit stack instead of recursion. The visiting order does not matter, as the map sorts
  // by path; directories are walked but not listed.
  std::vector<const detail::Node*> pending;
  for (const auto& root : state_->Roots)
    pending.push_back(root.get());
  while (!pending.empty()) {
    const detail::Node* node = pending.back();
    pending.pop_back();
    if (!node->Directory)
      files[detail::State::PathOf(*node)] = node->Data;
    for (const auto& child : node->Children)
      pending.push_back(child.get());
  }
  return files;
}

std::vector<std::string> SimWindows::NamesIn(const std::string& directory) const {
  const detail::NodePtr node = state_->Require(directory);
  std::vector<std::string> names;
  for (const auto& child : node->Children)
    names.push_back(child->Name);
  // Sorted by byte value, so the result does not depend on the order in which entries were linked.
  std::sort(names.begin(), names.end());
  return names;
}

void SimWindows::SetCurrentDirectory(const std::string& path) {
  const detail::NodePtr node = state_->Require(path);
  if (!node->Directory)
    throw std::logic_error("sim: not a directory: " + path);
  // Stores the path rebuilt from the tree, so a relative argument or one in different case ends up
  // full and spelled as the nodes are.
  state_->CurrentDirectory = detail::State::PathOf(*node);
}

void SimWindows::SetDbcsEnabled(bool enabled) {
  // Names already stored are not rewritten; later lookups split and compare them under the new
  // setting.
  state_->Dbcs = enabled;
}

}  // namespace lu::sim
