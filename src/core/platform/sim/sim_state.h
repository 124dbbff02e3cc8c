// The simulated machine's state, shared by the files that implement
// SimWindows. Nothing here is visible to tests except through SimWindows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sim/sim_path_rules.h"
#include "platform/sim/sim_windows.h"

struct evp_md_ctx_st;
struct evp_pkey_st;

namespace lu::sim::detail {

// --- Disk -----------------------------------------------------------------

struct Node : std::enable_shared_from_this<Node> {
  std::string Name;  // as created; a root holds "C:" or "\\server\share"
  bool Directory = false;
  Dword Attributes = 0;
  std::string Data;
  std::vector<std::shared_ptr<Node>> Children;
  Node* Parent = nullptr;  // null for a root and for a node taken off the disk
  // The root of the volume it is on, itself for a root: a node never changes
  // volume, since a move to another one makes a new file.
  const Node* Volume = nullptr;
  bool DeletePending = false;  // deleted while open: the name stays until the last close
  // The bytes as the disk holds them for sure, and which bytes of Data were
  // written since they were last made durable (sim_durability.cpp).
  std::string DurableData;
  std::vector<bool> Unflushed;
  // The size GetFileSize reports instead of that of Data: a file too large to
  // hold, whose bytes beyond Data read as nothing.
  std::optional<std::uint64_t> ReportedSize;
};

using NodePtr = std::shared_ptr<Node>;

// Where a name operation left a node: its directory (null once it is off the
// disk), its name and its attributes.
struct Placement {
  NodePtr Directory;
  std::string Name;
  Dword Attributes = 0;
};

// Every node that has a name, by node; roots are always there and not listed.
using Namespace = std::map<NodePtr, Placement>;

// One name operation on one volume: the placements it gave to the nodes it
// touched there.
struct JournalEntry {
  const Node* Volume = nullptr;
  std::vector<std::pair<NodePtr, Placement>> Placements;
};

// Per volume, how many of its pending name operations a power cut keeps; a
// volume not listed keeps none.
using SurvivingNames = std::map<const Node*, std::size_t>;

// Where a path leads. Error is 0 when every directory on the way exists; the
// object itself may still be missing (Target null), which the caller reports
// as ERROR_FILE_NOT_FOUND.
struct Located {
  Dword Error = 0;
  NodePtr Target;
  NodePtr Parent;    // the directory that holds or would hold it; null for a root
  std::string Leaf;  // last component as written
  bool TrailingSeparator = false;
};

// --- Handles ----------------------------------------------------------------

struct ProcessData {
  ProcessRecord Record;
  std::uint64_t EndedAt = 0;
  std::size_t OpenHandles = 0;
};

struct EventData {
  std::string Name;
  bool ManualReset = false;
  bool Signalled = false;
};

struct FileObject {
  NodePtr File;
  Dword Access = 0;
  Dword Share = 0;
  std::uint64_t Position = 0;
  bool DeleteOnClose = false;
  bool WriteThrough = false;  // FILE_FLAG_WRITE_THROUGH: each write is durable
  bool CanRead = false;
  bool CanWrite = false;
  bool CanDelete = false;
};

struct FindObject {
  std::string Pattern;
  std::size_t Returned = 1;  // matches handed out so far, in name order
};

struct ProcessObject {
  std::shared_ptr<ProcessData> Process;
  Dword Access = 0;
};

struct ThreadObject {
  std::shared_ptr<ProcessData> Process;
};

struct EventObject {
  std::shared_ptr<EventData> Event;
  Dword Access = 0;
};

struct SnapshotObject {
  std::vector<ProcessListEntry> Entries;
  std::size_t Returned = 0;
};

struct ProviderObject {};

struct DigestContextDeleter {
  void operator()(evp_md_ctx_st* context) const;
};

struct HashObject {
  std::unique_ptr<evp_md_ctx_st, DigestContextDeleter> Context;
  bool Finished = false;
  std::array<std::uint8_t, 32> Digest{};
};

// A system DLL loaded by LoadLibraryExA (sim_trust_calls.cpp).
struct ModuleObject {
  std::string Name;  // lower case, as the table of system DLLs has it
  Dword Flags = 0;
};

struct AlgorithmObject {};

struct PublicKeyDeleter {
  void operator()(evp_pkey_st* key) const;
};

struct KeyObject {
  std::unique_ptr<evp_pkey_st, PublicKeyDeleter> Key;
};

// WinVerifyTrust's state data: the signer's certificate, when there was one.
struct TrustStateObject {
  std::optional<std::string> Certificate;
};

using Object = std::variant<FileObject, FindObject, ProcessObject, ThreadObject, EventObject,
                            ProviderObject, HashObject, SnapshotObject, ModuleObject,
                            AlgorithmObject, KeyObject, TrustStateObject>;

// An image signed with Authenticode: its signer's certificate and the result
// WinVerifyTrust gives for it.
struct SignedImage {
  std::string Certificate;
  Dword TrustResult = 0;
};

// --- Calls --------------------------------------------------------------------

struct Fault {
  std::optional<Op> Operation;  // none: any failable call
  std::size_t Nth = 0;
  Dword Error = 0;
  bool Sticky = false;
  std::size_t Seen = 0;
  bool Timeout = false;  // a wait that times out instead of failing
};

// A test's action at the start of the nth call of an operation.
struct CallAction {
  Op Operation = Op::GetLastError;
  std::size_t Nth = 0;
  std::size_t Seen = 0;
  std::function<void()> Action;
};

struct Transfer {
  Op Operation = Op::ReadFile;
  std::size_t Nth = 0;
  Dword Bytes = 0;
  std::size_t Seen = 0;
};

struct State;

// One platform call in progress: logs it, decides an injected failure, and
// records its outcome.
class Call {
 public:
  Call(State& state, Op operation, std::string argument);

  // The injected error for this call, if any.
  std::optional<Dword> Injected() const { return injected_; }
  // Whether this wait is to time out (TimeOutWait).
  bool TimesOut() const { return timesOut_; }
  // The call's entry in the log.
  CallRecord& Record();

  // Reports failure with `error` as the last error and returns `result`.
  template <typename T>
  T Fail(T result, Dword error) {
    RecordFailure(error);
    return result;
  }
  // Reports the injected failure.
  template <typename T>
  T FailInjected(T result) {
    return Fail(result, *injected_);
  }
  // The call changed the disk; a crash point counts it.
  void ChangedDisk();

 private:
  void RecordFailure(Dword error);

  State& state_;
  std::size_t index_;
  std::optional<Dword> injected_;
  bool timesOut_ = false;
};

// A code-page conversion of iconv, opened once per machine (sim_launcher_calls.cpp).
class Converter;

// --- The machine ----------------------------------------------------------------

struct Scheduled {
  std::uint64_t Time = 0;
  std::uint64_t Sequence = 0;
  std::function<void()> Action;
};

struct State {
  State();
  ~State();

  // Disk.
  std::vector<NodePtr> Roots;
  std::string CurrentDirectory = "C:\\";
  bool Dbcs = true;
  DeleteBehaviour Delete = DeleteBehaviour::NameUntilLastClose;
  // What a power cut keeps of the names: the durable ones, then any prefix
  // of each volume's journal. The entries of all volumes are held in the
  // order they were made.
  Namespace DurableNames;
  std::vector<JournalEntry> Journal;
  // The capacity of each volume whose room a test has set, by its root.
  std::map<const Node*, std::uint64_t> Capacities;

  // Handles.
  std::map<Handle, Object> Handles;
  Handle NextHandle = 0x100;

  // Processes and events.
  std::vector<std::shared_ptr<ProcessData>> ProcessTable;
  std::optional<Dword> NextProcessId;
  Dword IdCounter = 1000;
  Dword CurrentProcessId = 0;
  std::map<std::string, std::shared_ptr<EventData>> Events;
  std::map<std::string, std::vector<std::function<void()>>> EventActors;

  // Clock.
  std::uint64_t Now = 0;
  std::uint64_t TimerResolution = 1;
  std::uint64_t ScheduleSequence = 0;
  std::vector<Scheduled> Agenda;

  // Start-up services, locale, texts.
  Dword LastError = 0;
  unsigned ErrorMode = 0;
  std::string CommandLine = "\"C:\\LoginUpdateWorker.exe\"";
  std::string ModuleFileName = "C:\\LoginUpdateWorker.exe";
  SystemTime LocalTime;
  std::optional<std::string> TimeSeparator = std::string(":");
  // The texts a test has set (a text) or taken away (none), over the table
  // every machine starts with.
  std::map<Dword, std::optional<std::string>> SystemTextChanges;
  std::vector<MessageBoxRecord> MessageBoxes;

  // Faults, log, crash.
  std::vector<Fault> Faults;
  std::vector<CallAction> CallActions;
  std::vector<Transfer> Transfers;
  std::vector<CallRecord> Log;
  std::size_t DiskChanges = 0;
  std::optional<std::size_t> CrashAt;  // value of DiskChanges that arms the crash
  bool Crashed = false;

  // Authenticode: the signed images by their whole bytes.
  std::map<std::string, SignedImage> SignedImages;

  // CryptGenRandom: a fixed sequence, so that runs repeat.
  std::uint64_t RandomState = 0x9E3779B97F4A7C15;

  // The conversions opened so far, by target and source charset: opening one
  // costs more than most calls that use it. They hold no state between
  // conversions, so a reset keeps them.
  mutable std::map<std::string, std::shared_ptr<Converter>> Converters;

  // --- Disk helpers (sim_disk.cpp) ---
  std::optional<std::string> FullPath(const std::string& path) const;
  Located Locate(const std::string& path, bool wildcardLeaf = false) const;
  NodePtr FindRoot(const std::string& root) const;
  NodePtr FindChild(const Node& directory, const std::string& name) const;
  static std::string PathOf(const Node& node);
  void Link(const NodePtr& directory, const NodePtr& node);
  static void Unlink(Node& node);
  // Test side: these throw std::logic_error for paths a test cannot mean.
  SplitPath SplitForTest(const std::string& path) const;
  NodePtr MakeDirectories(const std::string& path);
  NodePtr MakeDirectories(const SplitPath& split, std::size_t depth);
  NodePtr Require(const std::string& path) const;  // test side; throws when absent

  // --- Room on volumes (sim_space.cpp) ---
  // Whether a file in `directory` may hold `newSize` bytes where it held
  // `oldSize` (none: it does not exist yet). Always true on a volume whose
  // room was never set.
  bool Fits(const Node& directory, std::optional<std::uint64_t> oldSize,
            std::uint64_t newSize) const;
  // The bytes of a copy of `size` bytes that fit in place of a file of
  // `oldSize` bytes (none: a new file), in whole allocation units.
  std::uint64_t BytesThatFit(const Node& directory, std::optional<std::uint64_t> oldSize,
                             std::uint64_t size) const;

  // --- Texts (sim_startup.cpp) ---
  // FormatMessageA's text for the code; null when there is none.
  const std::string* SystemText(Dword code) const;

  // --- Faults (sim_windows.cpp) ---
  // The byte count of a short transfer due on this call of ReadFile or WriteFile.
  std::optional<Dword> ShortTransferFor(Op operation);

  // --- Handle helpers (sim_handles.cpp) ---
  Handle AddHandle(Object object);
  template <typename T>
  T* Get(Handle handle) {
    auto it = Handles.find(handle);
    return it == Handles.end() ? nullptr : std::get_if<T>(&it->second);
  }
  std::vector<const FileObject*> OpenFilesOf(const Node& node) const;
  bool HasOpenFilesBelow(const Node& node) const;
  // Removes the file when it is delete-pending and no handle holds it; true if removed.
  bool RemoveIfUnreferenced(const NodePtr& node);

  // --- Processes, events, clock (sim_processes.cpp, sim_waits.cpp) ---
  Dword AllocateId();
  std::shared_ptr<ProcessData> ProcessById(Dword pid) const;
  void EndProcess(ProcessData& process, Dword exitCode);
  void Schedule(std::uint64_t time, std::function<void()> action);
  bool RunNextDue(std::uint64_t until);  // runs the earliest action due by `until`
  std::optional<std::uint64_t> NextActionTime() const;
  void SignalEvent(EventData& event);
  std::shared_ptr<EventData> FindEvent(const std::string& name) const;
  // Writes a whole file as another process would: no log, no faults.
  bool WriteFileAsProcess(const std::string& path, const std::string& bytes);

  // --- Durability (sim_durability.cpp) ---
  // Journals one name operation: the placements of these nodes as they stand,
  // one entry on each volume they are on.
  void JournalNames(std::initializer_list<NodePtr> nodes);
  // A write-through move: every operation journaled on its volume is on disk.
  void MakeNamesDurable(const Node& volume);
  // Test side: the node's name is on disk as it stands.
  void SetNameDurable(const NodePtr& node);
  void MarkWritten(Node& node, std::uint64_t position, std::uint64_t count);
  void MarkReplaced(Node& node);  // the whole content is new, its length included
  void MakeDataDurable(Node& node);
  void MakeRangeDurable(Node& node, std::uint64_t position, std::uint64_t count);
  // The names after a power cut that kept these pending entries.
  Namespace NamesAfterCut(const SurvivingNames& surviving) const;
  // The first `survivingEntries` pending entries, in the order they were made.
  SurvivingNames FirstPending(std::size_t survivingEntries) const;
  // Test side: the volumes by their root's name.
  SurvivingNames SurvivingByRoot(const std::map<std::string, std::size_t>& byRoot) const;
};

// UTF-16 text in the ANSI code page, strictly; none when a character has no
// code there (sim_launcher_calls.cpp).
std::optional<std::string> AnsiOfWide(const State& state, const std::u16string& wide);

// The placement a node has in the current tree.
Placement PlacementOf(const Node& node);

// Bits that CreateFileA and SetFileAttributesA accept.
inline constexpr Dword kSettableAttributes = 0x31A7;

// Whether an open with `access` and `share` collides with the handles open on
// `node` (ERROR_SHARING_VIOLATION).
bool SharingConflicts(const State& state, const Node& node, Dword access, Dword share);

// The entries of the located directory that match its wildcard leaf, in the
// order a directory search returns them.
std::vector<NodePtr> MatchesInOrder(const State& state, const Located& located);

// Attribute bits as Windows reports them: NORMAL only when no other bit is
// set, DIRECTORY exactly for directories.
Dword NormalisedAttributes(Dword attributes, bool directory);

// Windows' FILETIME of virtual time 0 (2026-12-20 01:05:07 UTC, the default
// local time at UTC+8).
FileTime FileTimeAt(std::uint64_t virtualMs);

}  // namespace lu::sim::detail

namespace lu::sim {

struct SimWindows::State : detail::State {};

}  // namespace lu::sim
