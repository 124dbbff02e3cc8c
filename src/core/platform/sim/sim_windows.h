// A deterministic, in-memory Windows for tests. It implements Platform and
// TrustPlatform with the results and error codes that Windows documents, and
// adds a control surface for tests: a disk to arrange and inspect, processes
// whose behaviour is chosen by the bytes of their image, named events, a
// virtual clock with scripted actors, locale and code-page settings, fault
// injection, a call log and crash points.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_operations.h"
#include "trust/platform/trust_platform.h"

namespace lu::sim {

// Behaviour of a started image, found in the image's bytes as the first
// occurrence of a marker (builders: tests/testlib/image_markers.h). An image
// without a marker stays alive.
//   "<<sim:stay>>"                     runs until the end of the test
//   "<<sim:exit CODE AFTER_MS>>"       ends with CODE (decimal) AFTER_MS after start
//   "<<sim:write NAME AFTER_MS CODE>>" writes "written by NAME" to NAME in its
//                                      current directory, then ends with CODE,
//                                      AFTER_MS after start
// Markers of a file's make-up rather than its behaviour, found the same way:
//   "<<sim:version A.B.C.D>>"          its version resource: file and product
//                                      version A.B.C.D
//   "<<sim:signed>>"                   it carries an Authenticode signature
//                                      (SignImage), broken unless the bytes
//                                      are those that were signed

struct CallRecord {
  Op Operation = Op::GetLastError;
  std::string Argument;  // main path or name, when there is one; a wait's timeout
  bool ChangesDisk = false;
  // The crash points the call holds: one per change, two for a ReplaceFileA
  // with a backup name, which a crash can stop between its renames.
  unsigned DiskChanges = 0;
  bool Failed = false;  // the call reported failure (injected or real)
  Dword Error = 0;      // last error after a failed call
  // CreateFileA: the access and the creation disposition asked for.
  Dword Access = 0;
  Dword Disposition = 0;
  Dword MoveFlags = 0;              // MoveFileExA: the flags asked for
  Dword LoadFlags = 0;              // LoadLibraryExA: the flags asked for
  std::string Written;              // WriteFile: the bytes it wrote
  std::optional<Dword> WaitResult;  // the waits: what the call returned
  // WinVerifyTrust: fdwRevocationChecks and dwProvFlags.
  Dword RevocationChecks = 0;
  Dword ProvFlags = 0;
};

struct ProcessRecord {
  Dword Id = 0;
  std::string Image;  // application name as started (or as added)
  std::string CommandLine;
  std::string CurrentDirectory;
  Dword CreationFlags = 0;
  bool InheritHandles = false;
  FileTime Created;
  bool Running = true;
  Dword ExitCode = 0;
  Dword ParentId = 0;           // the process that created it; 0 for one added by a test
  bool StartedByRun = false;    // created through CreateProcessA
  std::uint64_t StartedAt = 0;  // virtual time of its creation
  std::uint64_t EndedAt = 0;    // virtual time of its end, once Running is false
};

struct MessageBoxRecord {
  std::string Text;
  std::string Caption;
  unsigned Type = 0;
  std::uint64_t At = 0;  // virtual time when shown
};

// Thrown out of the platform call that follows a crash point, so that the run
// stops as if the process had been killed. It is not a member of the failure
// family.
struct SimCrash {};

// How a power cut loses file data that was never made durable
// (docs/simulation.md).
enum class DataLoss {
  LastDurableBytes,     // the file holds the bytes it had when last made durable
  ZerosWhereUnflushed,  // it keeps its length, with zeros where its bytes were not durable
};

// What DeleteFileA does to the name of a file that is still open through
// handles that share deletion.
enum class DeleteBehaviour {
  // The file is delete-pending: its name stays, and every open of it fails
  // with ERROR_ACCESS_DENIED, until its last handle closes.
  NameUntilLastClose,
  // Windows 10 1903 and later on NTFS delete with POSIX semantics: the name
  // is free at once, and the open handles keep the file off the disk.
  NameFreedAtOnce,
};

// Thrown out of ExitProcess once the run's own process has ended with the
// code, so that nothing after the call runs. Not a member of the failure family.
struct SimExit {
  Dword ExitCode = 0;
};

class SimWindows final : public Platform, public TrustPlatform {
 public:
  // A machine with the drive C:\ (empty), the current directory C:\, code
  // page 936 with double-byte characters, the time separator ":", the local
  // time 2026-12-20 09:05:07 (it does not move with the virtual clock),
  // virtual time 0, a process of its own (id by SetCurrentProcessId, created
  // at virtual time 0), and a table of system texts modelled on Chinese
  // Windows.
  SimWindows();
  ~SimWindows() override;
  // Makes the machine the one the constructor makes, with OnMessageBox unset,
  // keeping only the code-page conversions it has opened, which carry nothing
  // from one call to the next: for many short runs on one machine.
  void Reset();

  // --- Disk -------------------------------------------------------------
  // Paths are full Windows paths; names compare case-insensitively (ASCII).
  void AddDrive(const std::string& root);      // "D:\" or "\\server\share"
  void AddDirectory(const std::string& path);  // parents created as needed
  // The name and the bytes are durable, as those of a file that was there
  // before the test began.
  void AddFile(const std::string& path, const std::string& bytes,
               Dword attributes = 0x80);  // parents created as needed
  // A file another program has just written and never flushed: neither its
  // name nor its bytes survive a power cut unless the run makes them durable.
  void AddUnflushedFile(const std::string& path, const std::string& bytes, Dword attributes = 0x80);
  void SetAttributes(const std::string& path, Dword attributes);  // any bits, reparse too
  // GetFileSize reports `size` for the file while it holds the bytes it has:
  // sizes that a test cannot allocate. Copies carry it.
  void SetReportedSize(const std::string& path, std::uint64_t size);
  void RemovePath(const std::string& path);  // file or empty directory, test side
  // NameUntilLastClose unless set.
  void SetDeleteBehaviour(DeleteBehaviour behaviour);
  bool Exists(const std::string& path) const;
  std::optional<std::string> FileContent(const std::string& path) const;
  Dword AttributesOf(const std::string& path) const;  // INVALID_FILE_ATTRIBUTES when absent
  // Every file on the disk, full path (as created) to content.
  std::map<std::string, std::string> Files() const;
  std::vector<std::string> NamesIn(const std::string& directory) const;  // sorted
  // Gives the volume of `root` ("C:\\") room for `bytes` more than it holds
  // now; from then on a file takes whole allocation units of
  // kAllocationUnit bytes, at least one, and a creation, write or copy that
  // does not fit fails with ERROR_DISK_FULL (a copy leaves what fitted). A
  // volume whose room was never set never runs full.
  static constexpr std::uint64_t kAllocationUnit = 4096;
  static constexpr std::uint64_t kUnlimitedFreeSpace = std::uint64_t{1} << 40;
  void SetFreeSpace(const std::string& root, std::uint64_t bytes);

  // --- Handles ------------------------------------------------------------
  std::size_t OpenHandleCount() const;  // every kind, handles opened by tests included
  std::vector<std::string> OpenHandleDescriptions() const;  // for failure messages

  // --- Processes ------------------------------------------------------------
  // A process that exists before the run (the launcher); returns its id.
  Dword AddProcess(const std::string& image, FileTime created, bool running = true);
  void EndProcess(Dword pid, Dword exitCode);  // at the current virtual time
  const ProcessRecord* FindProcess(Dword pid) const;
  std::vector<ProcessRecord> Processes() const;
  void SetNextProcessId(Dword pid);  // to model an id used again
  void SetCurrentProcessId(Dword pid);
  void SetParentProcessId(Dword pid, Dword parentId);  // of the newest process with `pid`

  // --- Events -------------------------------------------------------------
  void CreateEvent(const std::string& name, bool manualReset, bool initialState);
  // A handle on the named event (created when missing) with full access, for
  // a test that plays the event's owner; close it with CloseHandle.
  Handle CreateEventHandle(const std::string& name, bool manualReset, bool initialState);
  void SetNamedEvent(const std::string& name);  // test side, like SetEvent
  bool IsEventSet(const std::string& name) const;
  bool EventExists(const std::string& name) const;

  // --- Virtual clock and actors --------------------------------------------
  std::uint64_t Now() const;       // milliseconds
  void Advance(std::uint64_t ms);  // runs actions that fall due
  void At(std::uint64_t timeMs, std::function<void()> action);
  // Sleep lasts a whole number of timer ticks of `ms`, at least the time
  // asked for, as on Windows (15.6 ms by default there); 1 unless set.
  void SetTimerResolution(std::uint64_t ms);
  // Runs once, when the named event is set (by the run or by a test).
  void OnEventSet(const std::string& name, std::function<void()> action);

  // --- Start-up services, code page, locale, texts --------------------------
  void SetCommandLine(const std::string& commandLine);
  void SetModuleFileName(const std::string& path);
  void SetCurrentDirectory(const std::string& path);
  void SetDbcsEnabled(bool enabled);  // false: single-byte code page
  void SetLocalTime(const SystemTime& time);
  void SetTimeSeparator(std::optional<std::string> separator);      // nullopt: unreadable
  void SetSystemText(Dword code, std::optional<std::string> text);  // nullopt: none
  unsigned ErrorMode() const;
  std::function<int(const MessageBoxRecord&)> OnMessageBox;  // default: returns IDOK at once
  const std::vector<MessageBoxRecord>& MessageBoxes() const;

  // --- Who made the bytes --------------------------------------------------
  // The image with an Authenticode signature by `certificate` (DER) appended:
  // WinVerifyTrust gives `trustResult` for exactly the bytes returned, with
  // the certificate as the signer's; for any other bytes that carry the
  // signature it gives TRUST_E_BAD_DIGEST, and for bytes without one
  // TRUST_E_NOSIGNATURE. LoadLibraryExA knows bcrypt.dll, version.dll and
  // wintrust.dll.
  std::string SignImage(const std::string& image, const std::string& certificate,
                        Dword trustResult = 0);

  // --- Faults, call log, crash points ---------------------------------------
  // Fail the nth call (1-based, counted from this request) of `operation`
  // with `error`; sticky keeps failing every later call of it as well. A
  // failed call does nothing, returns its own failure value and sets the last
  // error. An operation that reports no failure (OpKind::Infallible) cannot
  // be failed and is refused with std::logic_error; a release (CloseHandle,
  // FindClose, CryptDestroyHash, CryptReleaseContext) then keeps its handle.
  void FailCall(Op operation, std::size_t nth, Dword error, bool sticky = false);
  // The same for the nth call of any operation that can report failure,
  // releases not counted.
  void FailAnyCall(std::size_t nth, Dword error, bool sticky = false);
  // The nth call of the wait `operation` returns WAIT_TIMEOUT once its whole
  // timeout has passed on the clock, whatever the state of its objects;
  // actions that fall due meanwhile run only afterwards, as if the world had
  // been late. Counted like FailCall, and with it the first due fault of a
  // call wins.
  void TimeOutWait(Op operation, std::size_t nth, bool sticky = false);
  // Make ReadFile or WriteFile on the nth call move only `bytes` bytes and succeed.
  void ShortTransfer(Op operation, std::size_t nth, Dword bytes);
  // Runs `action`, test side, as the nth call of `operation` (counted like
  // FailCall) begins, before it acts: a volume that runs full just then.
  void BeforeCall(Op operation, std::size_t nth, std::function<void()> action);
  void ClearFaults();
  const std::vector<CallRecord>& CallLog() const;
  // After the nth change of the disk (counted from this request; a call makes
  // one, or CallRecord::DiskChanges), the next platform call throws SimCrash,
  // and every call after that does too; releases then do nothing and return
  // failure instead, so that destructors may still run. A ReplaceFileA
  // stopped between its two renames throws SimCrash itself.
  void CrashAfterDiskChange(std::size_t nth);
  bool Crashed() const;
  // A power cut, modelled on what Windows documents for NTFS
  // (docs/simulation.md): file data is durable once flushed through a handle
  // (FlushFileBuffers) or written through one opened with
  // FILE_FLAG_WRITE_THROUGH; every name operation (a file created, copied,
  // moved, replaced or deleted, attributes changed) is journaled in order on
  // its volume, and a MoveFileExA with MOVEFILE_WRITE_THROUGH makes itself
  // and every earlier entry of its destination's volume durable. A cut keeps
  // any prefix of each volume's entries that are not yet durable. The test
  // side arranges a durable disk unless it asks for an unflushed file.
  std::size_t PendingNameOperations() const;  // on every volume
  // Per volume with any ("C:" or "\\server\share", as added), the pending ones.
  std::map<std::string, std::size_t> PendingNameOperationsByVolume() const;
  // Every file as the disk holds it after a cut that kept the first
  // `survivingEntries` pending name operations in the order they were made,
  // full path to content; the machine itself is left as it is.
  std::map<std::string, std::string> FilesAfterPowerCut(std::size_t survivingEntries,
                                                        DataLoss loss) const;
  // The same for a cut that kept, on each volume, the first so many of its
  // pending name operations (none on a volume not listed).
  std::map<std::string, std::string> FilesAfterPowerCut(
      const std::map<std::string, std::size_t>& survivingByVolume, DataLoss loss) const;
  // Cuts the power: the disk becomes what FilesAfterPowerCut describes, with
  // everything on it durable; every handle is gone without a close (no
  // delete-on-close), every process has ended with exit code 1, events and
  // scheduled actions are gone, and a crash is cleared. Not a platform call:
  // nothing is logged.
  void CutPower(std::size_t survivingEntries, DataLoss loss);
  void CutPower(const std::map<std::string, std::size_t>& survivingByVolume, DataLoss loss);
  // Ends the run's own process as the system does after a kill: every handle
  // still open is closed (all of them count as the run's, so a test that holds
  // handles of its own releases them first), delete-on-close files go, and a
  // crash is cleared so that the disk can be inspected and used again. Not a
  // platform call: nothing is logged.
  void EndRunAsKilled(Dword exitCode = 1);

  // --- Platform -------------------------------------------------------------
  Dword GetLastError() override;
  void SetLastError(Dword code) override;
  Dword FormatMessageA(Dword flags, Dword messageId, Dword languageId, char* buffer,
                       Dword size) override;
  unsigned SetErrorMode(unsigned mode) override;
  bool SetDefaultDllDirectories(Dword directoryFlags) override;
  std::string GetCommandLineA() override;
  Dword GetModuleFileNameA(char* buffer, Dword size) override;
  int GetSystemMetrics(int index) override;
  bool GetCPInfo(unsigned codePage, CpInfo& info) override;
  Dword CharUpperBuffA(char* buffer, Dword length) override;
  void GetLocalTime(SystemTime& time) override;
  Dword GetThreadLocale() override;
  int GetLocaleInfoA(Dword locale, Dword type, char* buffer, int size) override;
  // A last name that is a DOS device (CON, PRN, AUX, NUL, COM1-9, LPT1-9),
  // with any extension, gives the device ("\\.\nul"), as Windows before 11
  // does. The simulation has no devices: a file call on such a path fails
  // with ERROR_INVALID_NAME.
  Dword GetFullPathNameA(const std::string& path, Dword size, char* buffer) override;
  Dword GetFileAttributesA(const std::string& path) override;
  bool SetFileAttributesA(const std::string& path, Dword attributes) override;
  Handle FindFirstFileA(const std::string& path, FindData& data) override;
  bool FindClose(Handle find) override;
  Handle CreateFileA(const std::string& path, Dword access, Dword shareMode, Dword disposition,
                     Dword flagsAndAttributes) override;
  bool ReadFile(Handle file, void* buffer, Dword toRead, Dword& read) override;
  bool WriteFile(Handle file, const void* data, Dword toWrite, Dword& written) override;
  Dword SetFilePointer(Handle file, std::int32_t distance, std::int32_t* distanceHigh,
                       Dword method) override;
  Dword GetFileSize(Handle file, Dword* sizeHigh) override;
  bool FlushFileBuffers(Handle file) override;
  bool CopyFileA(const std::string& existing, const std::string& newName,
                 bool failIfExists) override;
  bool MoveFileExA(const std::string& existing, const std::string& newName, Dword flags) override;
  bool ReplaceFileA(const std::string& replaced, const std::string& replacement,
                    const std::string& backup, Dword flags) override;
  bool DeleteFileA(const std::string& path) override;
  bool CloseHandle(Handle object) override;
  bool SetEndOfFile(Handle file) override;
  // A volume without a set room reports kUnlimitedFreeSpace free.
  bool GetDiskFreeSpaceExA(const std::string& directory, std::uint64_t* freeToCaller,
                           std::uint64_t* totalBytes, std::uint64_t* totalFree) override;
  bool CryptAcquireContextA(Handle& provider, Dword providerType, Dword flags) override;
  bool CryptCreateHash(Handle provider, Dword algorithm, Handle& hash) override;
  bool CryptHashData(Handle hash, const void* data, Dword length) override;
  bool CryptGetHashParam(Handle hash, Dword param, void* data, Dword& length) override;
  bool CryptDestroyHash(Handle hash) override;
  bool CryptReleaseContext(Handle provider) override;
  Handle OpenProcess(Dword access, bool inherit, Dword processId) override;
  bool GetProcessTimes(Handle process, FileTime& creation, FileTime& exit, FileTime& kernel,
                       FileTime& user) override;
  bool CreateProcessA(const std::string& applicationName, char* commandLine, bool inheritHandles,
                      Dword creationFlags, const std::string& currentDirectory,
                      ProcessInformation& info) override;
  bool GetExitCodeProcess(Handle process, Dword& exitCode) override;
  Handle OpenEventA(Dword access, bool inherit, const std::string& name) override;
  bool SetEvent(Handle event) override;
  Dword WaitForSingleObject(Handle object, Dword milliseconds) override;
  Dword WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                               Dword milliseconds) override;
  // Lets the virtual clock run on by the pause, with whatever falls due.
  void Sleep(Dword milliseconds) override;
  int MessageBoxA(const std::string& text, const std::string& caption, unsigned type) override;
  bool CreateDirectoryA(const std::string& path) override;
  bool RemoveDirectoryA(const std::string& path) override;
  bool FindNextFileA(Handle find, FindData& data) override;
  Handle CreateEventA(bool manualReset, bool initialState, const std::string& name) override;
  Handle GetCurrentProcess() override;
  Dword GetCurrentProcessId() override;
  Dword GetTickCount() override;
  void ExitProcess(unsigned exitCode) override;
  bool CryptGenRandom(Handle provider, Dword length, void* buffer) override;
  int MultiByteToWideChar(unsigned codePage, Dword flags, const char* text, int length,
                          char16_t* wide, int wideLength) override;
  int WideCharToMultiByte(unsigned codePage, Dword flags, const char16_t* wide, int length,
                          char* text, int textLength, bool* usedDefaultChar) override;
  // The process list holds the running processes; the run's process has no
  // console, so it has no standard handles and no console code page.
  Handle CreateToolhelp32Snapshot(Dword flags, Dword processId) override;
  bool Process32First(Handle snapshot, ProcessListEntry& entry) override;
  bool Process32Next(Handle snapshot, ProcessListEntry& entry) override;
  Handle GetStdHandle(Dword which) override;
  unsigned GetConsoleOutputCP() override;

  // --- TrustPlatform --------------------------------------------------------
  // The system clock is the virtual one (FileTime of virtual time 0 is
  // 2026-12-20 01:05:07 UTC).
  Handle LoadLibraryExA(const std::string& fileName, Dword flags) override;
  Proc GetProcAddress(Handle module, const std::string& procName) override;
  bool FreeLibrary(Handle module) override;
  void GetSystemTimeAsFileTime(FileTime& time) override;
  NtStatus BCryptOpenAlgorithmProvider(Proc function, Handle& algorithm,
                                       const std::u16string& algId, Dword flags) override;
  NtStatus BCryptImportKeyPair(Proc function, Handle algorithm, const std::u16string& blobType,
                               Handle& key, const void* input, Dword inputSize,
                               Dword flags) override;
  NtStatus BCryptVerifySignature(Proc function, Handle key, const void* hash, Dword hashSize,
                                 const void* signature, Dword signatureSize, Dword flags) override;
  NtStatus BCryptDestroyKey(Proc function, Handle key) override;
  NtStatus BCryptCloseAlgorithmProvider(Proc function, Handle algorithm, Dword flags) override;
  Dword GetFileVersionInfoSizeA(Proc function, const std::string& fileName) override;
  bool GetFileVersionInfoA(Proc function, const std::string& fileName, Dword length,
                           void* data) override;
  bool VerQueryValueA(Proc function, const void* block, const std::string& subBlock,
                      const void*& buffer, unsigned& length) override;
  std::int32_t WinVerifyTrust(Proc function, WinTrustFileData& data) override;
  Handle WTHelperProvDataFromStateData(Proc function, Handle stateData) override;
  Handle WTHelperGetProvSignerFromChain(Proc function, Handle providerData, Dword signerIndex,
                                        bool counterSigner, Dword counterSignerIndex) override;
  bool WTHelperGetProvCertFromChain(Proc function, Handle signer, Dword certIndex,
                                    std::string& encodedCert) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lu::sim
