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
  LU_OK = 0;
  LU_JOB_SUCCEEDED = 3;
  LU_JOB_FAILED = 4;

type
  { Paths here are UTF-16 (the W forms); DWORD and int are 4 bytes. }
  LU_ERROR = record
    code: LongInt;
    message: array[0..2047] of AnsiChar; { ANSI code page; LuAnsiToWide converts it }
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
  end;

  PLU_JOB = Pointer;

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

implementation

function MessageOf(const error: LU_ERROR): UnicodeString;
var
  text: array[0..2047] of WideChar;
begin
  if LuAnsiToWide(@error.message[0], @text[0], Length(text), nil) = LU_OK then
    Result := text
  else
    Result := '';
end;

function HandOverUpdate(const target, newExe, helper: UnicodeString): UnicodeString;
var
  options: LU_JOB_OPTIONS_W;
  error: LU_ERROR;
  job: PLU_JOB;
  code: LongInt;
begin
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

end.
