{ The launcher kit for Delphi and Free Pascal: declarations of
  LoginUpdateLauncher.dll, laid out as the guide's table gives the
  structures (records aligned as C aligns them: PACKRECORDS C, ALIGN 8).
  Ship the DLL of the exe's architecture (bin\x86 or bin\x64) beside it. }
unit LoginUpdate;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ELSE}
  {$ALIGN 8}
  {$MINENUMSIZE 4}
{$ENDIF}

interface

const
  LoginUpdateDll = 'LoginUpdateLauncher.dll';
  LU_ABI_VERSION = 2;
  LU_OK = 0;
  LU_JOB_SUCCEEDED = 3;
  LU_JOB_FAILED = 4;

type
  { Paths here are UTF-16 (the W forms); DWORD and int are 4 bytes. }
  LU_ERROR = record
    code: LongInt;
    message: array[0..2047] of AnsiChar; { ANSI code page }
    reason: LongInt;
    reason_name: array[0..47] of AnsiChar; { ASCII }
    reason_text: array[0..4095] of AnsiChar; { English, UTF-8 }
    message_utf8: array[0..4095] of AnsiChar; { message in UTF-8, right on any code page }
  end;

  LU_JOB_OPTIONS_W = record
    size: LongWord;
    target: PWideChar;
    new_exe: PWideChar;
    helper_exe: PWideChar;
    config_name: PWideChar;
    startup_grace_ms: LongWord;
    parent_timeout_ms: LongWord;
    interactive: LongInt;
    first_install: LongInt;
    trust_flags: LongWord;
    manifest: PWideChar;
    manifest_signature: PWideChar;
    product_name: PWideChar;
    publisher_key: Pointer;
    publisher_key_size: LongWord;
    pinned_signers: PByte;
    pinned_signer_count: LongWord;
    max_manifest_lifetime_days: LongWord;
  end;

  LU_RESULT_W = record
    status: array[0..15] of WideChar;
    time: array[0..31] of WideChar;
    target: array[0..259] of WideChar;
    detail: array[0..4095] of WideChar;
    truncated: LongInt;
  end;

  LU_LAST_UPDATE_W = record
    state: LongInt;
    target_exe: LongInt;
    job_dir: array[0..259] of WideChar;
    has_result: LongInt;
    result: LU_RESULT_W;
    helper_at_work: LongInt;
    reason: LongInt;
    reason_name: array[0..47] of WideChar;
    further_reasons: array[0..15] of LongInt;
    further_reason_count: LongInt;
    reason_text: array[0..4095] of WideChar; { English, a line a reason }
  end;

  PLU_JOB = Pointer;

{ Missing in a DLL older than version 2, which then fails to load. }
function LuGetVersion: LongWord; stdcall; external LoginUpdateDll;
function LuPrepareJobW(const options: LU_JOB_OPTIONS_W; out job: PLU_JOB;
  var error: LU_ERROR): LongInt; stdcall; external LoginUpdateDll;
function LuHandOver(job: PLU_JOB; ready_timeout_ms: LongWord;
  var error: LU_ERROR): LongInt; stdcall; external LoginUpdateDll;
function LuCommitAndExit(job: PLU_JOB; exit_code: LongWord;
  var error: LU_ERROR): LongInt; stdcall; external LoginUpdateDll;
function LuAbort(job: PLU_JOB; var error: LU_ERROR): LongInt; stdcall; external LoginUpdateDll;
procedure LuCloseJob(job: PLU_JOB); stdcall; external LoginUpdateDll;
function LuWaitLastUpdateW(target: PWideChar; timeout_ms: LongWord;
  out last: LU_LAST_UPDATE_W; var error: LU_ERROR): LongInt; stdcall; external LoginUpdateDll;
function LuPruneJobsW(target: PWideChar; keep: LongWord; removed: PLongWord;
  var error: LU_ERROR): LongInt; stdcall; external LoginUpdateDll;
function LuAnsiToWide(ansi: PAnsiChar; buffer: PWideChar; size: LongWord;
  error: Pointer): LongInt; stdcall; external LoginUpdateDll;

{ The old launcher's side: returns only when the update was not handed over,
  with the reason. }
function HandOverUpdate(const target, newExe, helper: UnicodeString): UnicodeString;
{ The new launcher's side, started with '1': what became of the last update. }
function LastUpdate(const target: UnicodeString): UnicodeString;

implementation

uses
  SysUtils;

{ The message, readable on any code page, and its reason with the English
  text. }
function MessageOf(const error: LU_ERROR): UnicodeString;
begin
  Result := UTF8Decode(PAnsiChar(@error.message_utf8[0])) + ' [reason ' +
    UnicodeString(IntToStr(error.reason)) + ' ' + UnicodeString(PAnsiChar(@error.reason_name[0])) +
    ': ' + UTF8Decode(PAnsiChar(@error.reason_text[0])) + ']';
end;

function HandOverUpdate(const target, newExe, helper: UnicodeString): UnicodeString;
var
  options: LU_JOB_OPTIONS_W;
  error: LU_ERROR;
  job: PLU_JOB;
  code: LongInt;
begin
  if LuGetVersion < LU_ABI_VERSION then
    Exit('update not handed over: ' + LoginUpdateDll + ' is older than this unit');
  FillChar(options, SizeOf(options), 0);
  FillChar(error, SizeOf(error), 0);
  options.size := SizeOf(options);
  options.target := PWideChar(target);
  options.new_exe := PWideChar(newExe);
  options.helper_exe := PWideChar(helper);
  code := LuPrepareJobW(options, job, error);
  if code <> LU_OK then
    Exit('update refused: ' + MessageOf(error));
  code := LuHandOver(job, 30000, error);
  if code = LU_OK then
    code := LuCommitAndExit(job, 0, error); { returns only on failure }
  LuCloseJob(job);
  Result := 'update not handed over: ' + MessageOf(error);
end;

function LastUpdate(const target: UnicodeString): UnicodeString;
var
  last: LU_LAST_UPDATE_W;
  error: LU_ERROR;
  removed: LongWord;
  i: Integer;
begin
  if LuGetVersion < LU_ABI_VERSION then
    Exit('last update unknown: ' + LoginUpdateDll + ' is older than this unit');
  FillChar(error, SizeOf(error), 0);
  if LuWaitLastUpdateW(PWideChar(target), 60000, last, error) <> LU_OK then
    Exit('last update unknown: ' + MessageOf(error));
  if last.state = LU_JOB_FAILED then
  begin
    { With helper_at_work the helper's own box shows the same failure. }
    Result := 'update failed: ' + PWideChar(@last.result.detail[0]) + #10'reason ' +
      UnicodeString(IntToStr(last.reason));
    for i := 0 to last.further_reason_count - 1 do
      Result := Result + ', ' + UnicodeString(IntToStr(last.further_reasons[i]));
    Exit(Result + ' ' + PWideChar(@last.reason_name[0]) + ': ' +
      PWideChar(@last.reason_text[0]));
  end;
  if last.state <> LU_JOB_SUCCEEDED then
    Exit('last update: state ' + UnicodeString(IntToStr(last.state)));
  { A helper still at work holds the lock, which pruning refuses. }
  if last.helper_at_work = 0 then
    LuPruneJobsW(PWideChar(target), 3, @removed, error); { keep the three newest updates }
  Result := 'updated';
end;

end.
