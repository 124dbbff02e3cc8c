/* The launcher kit: the launcher's side of an update by LoginUpdateWorker.exe.
 *
 * Every function returns LU_OK (0) or one of the LU_E_ codes below, and then
 * fills *error when error is not NULL. No function keeps a pointer it was
 * given: strings and structures passed in are read during the call only, and
 * may be freed when it returns. Output buffers belong to the caller. The one
 * object the library hands out, LU_JOB, belongs to the caller until
 * LuCloseJob. Texts are NUL-terminated bytes of the ANSI code page unless a
 * name says UTF-8 (or the W variants: UTF-16). A NULL, empty or malformed
 * argument is reported as LU_E_ARGUMENT, never dereferenced. Messages (of
 * LU_ERROR and of the helper in "result.txt") are fixed Chinese sentences in
 * GBK bytes (code page 936), whatever the ANSI code page, with paths and
 * system texts in the ANSI code page; the guide gives each one's meaning.
 *
 * Every message has a reason: a stable number and short name (the guide's
 * table of reasons; a number is never given to another message) with an
 * English text, filled in with the message's paths, codes and values.
 *
 * One job at a time per LU_JOB; an LU_JOB is not for use by two threads at
 * once. */
#ifndef LOGIN_UPDATE_LAUNCHER_H
#define LOGIN_UPDATE_LAUNCHER_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LU_LAUNCHER_STATIC)
#define LU_LAUNCHER_API
#elif defined(LU_LAUNCHER_BUILDING_DLL)
#define LU_LAUNCHER_API __declspec(dllexport)
#else
#define LU_LAUNCHER_API __declspec(dllimport)
#endif

/* The version of this interface. It grows by adding only (a function, a
 * constant, a field at the end of a structure), never by changing what is
 * there; LuGetVersion gives the version of the DLL or library linked. */
#define LU_ABI_VERSION 2
LU_LAUNCHER_API DWORD WINAPI LuGetVersion(void);

/* Result codes. */
#define LU_OK 0
#define LU_E_ARGUMENT 1      /* an argument is NULL, empty, too long or names no file */
#define LU_E_REFUSED 2       /* the helper would refuse the job: the message is the helper's own */
#define LU_E_CODE_PAGE 3     /* a text the ANSI code page cannot represent */
#define LU_E_SYSTEM 4        /* a Windows call failed; the message names it and the error code */
#define LU_E_HELPER_FAILED 5 /* the helper ended before "ready"; the message is its detail */
#define LU_E_TIMEOUT 6       /* the helper was not ready in time; it has been told to cancel */
#define LU_E_STATE 7         /* the call does not fit the job's state (say, commit before ready) */
#define LU_E_MEMORY 8        /* out of memory */
#define LU_E_BUFFER 9        /* an output buffer is too small; nothing was written to it */
#define LU_E_BUSY 10 /* another update of this launcher is running: try again once it ended */
/* The new exe fails a check of who made it (LU_TRUST_, the manifest); the
 * message names the check. */
#define LU_E_UNTRUSTED 11

#define LU_MESSAGE_SIZE 2048
#define LU_REASON_NAME_SIZE 48
#define LU_REASON_TEXT_SIZE 4096

/* The reasons that need no message table to be told apart. */
#define LU_REASON_NONE 0         /* no failure */
#define LU_REASON_UNRECOGNISED 1 /* a text that is no message of the guide's table */

/* Fill with zeros before a call; message is "" on LU_OK. */
typedef struct LU_ERROR {
  int code;
  char message[LU_MESSAGE_SIZE]; /* ANSI code page, cut at a character boundary */
  /* Since version 2. */
  int reason;                             /* the message's reason; LU_REASON_NONE on LU_OK */
  char reason_name[LU_REASON_NAME_SIZE];  /* its short name, ASCII: "target-changed" */
  char reason_text[LU_REASON_TEXT_SIZE];  /* its English text, filled in; UTF-8 */
  char message_utf8[LU_MESSAGE_SIZE * 2]; /* message in UTF-8, right on any code page */
} LU_ERROR;

/* The checks of who made the new exe (trust_flags and the manifest
 * fields). Each refuses with LU_E_UNTRUSTED before any file of the launcher
 * is touched. "The running launcher" is the target exe.
 *
 * The rule, the same as the tool's: the trust options are checked together
 * before anything is decided, and a check that is asked for runs or the call
 * is refused with LU_E_ARGUMENT naming the option. Nothing is checked only
 * when no trust option at all is given (trust_flags 0, every trust field
 * NULL or 0). So:
 * - manifest, manifest_signature, product_name and publisher_key go
 *   together: one without the others, or one given empty (""; a key of 0
 *   bytes), is LU_E_ARGUMENT;
 * - pinned_signers and LU_TRUST_CHECK_REVOCATION need
 *   LU_TRUST_SAME_PUBLISHER;
 * - LU_TRUST_ALLOW_DOWNGRADE needs a check that compares versions (the
 *   manifest or LU_TRUST_SAME_PUBLISHER) and contradicts
 *   LU_TRUST_NEWER_VERSION;
 * - a first install with LU_TRUST_SAME_PUBLISHER needs pinned_signers, as
 *   there is no running launcher whose signer to compare;
 * - a manifest, signature or key that cannot be read is LU_E_ARGUMENT
 *   naming the field and the path; so is a key that is not a P-256 public
 *   key. */
/* An Authenticode signature that WinVerifyTrust accepts, by the signer of
 * the running launcher (the same public key) or, when pinned_signers are
 * given, by one of those; and a version resource newer than the running
 * launcher's unless LU_TRUST_ALLOW_DOWNGRADE. It does not bind the product:
 * any exe the key signs passes, only the manifest names the product. */
#define LU_TRUST_SAME_PUBLISHER 0x1
/* The new exe's version resource must be newer than the running launcher's
 * (none installed yet passes). Alone it proves nothing of who made the exe:
 * a guard against mistakes, not a trust check. */
#define LU_TRUST_NEWER_VERSION 0x2
/* With the manifest or LU_TRUST_SAME_PUBLISHER: the new version may be
 * older than or equal to the running launcher's. */
#define LU_TRUST_ALLOW_DOWNGRADE 0x4
/* With LU_TRUST_SAME_PUBLISHER: revocation checks, which may fetch over the
 * network; without it nothing is fetched. */
#define LU_TRUST_CHECK_REVOCATION 0x8

/* What to update. size must be sizeof the structure, or the size the
 * structure had before first_install and the trust fields (a caller built
 * with an older header: then those fields count as 0 and no trust check
 * runs). A zero number means its default (StartupGrace 2000 ms,
 * ParentTimeout 120000 ms); otherwise StartupGrace is 100 to 10000 ms and
 * ParentTimeout 100 to 120000 ms. interactive and first_install are 1 or 0.
 * config_name may be NULL (no configuration file).
 *
 * new_exe must be a 32-bit Windows exe (PE32, i386), also for a 64-bit
 * launcher: the helper is a 32-bit program and takes no other. LuPrepareJob
 * refuses any other file (LU_E_REFUSED).
 *
 * The target's path is at most 247 bytes, and its directory's at most 185
 * (the job directory's name and the helper's own files need the rest).
 *
 * The target's volume must hold the job, the new exe and a rollback at
 * once; LuPrepareJob refuses otherwise (LU_E_REFUSED, naming the bytes
 * missing) before anything is made.
 *
 * The signed release manifest (see the guide) is checked when manifest is
 * not NULL: its signature with publisher_key, the product name, its issue
 * time (at most 5 minutes ahead of this machine's clock), its expiry, its
 * lifetime (at most max_manifest_lifetime_days from issue to expiry), the
 * new exe's size, SHA-256 and version resource, and its version against the
 * running launcher's. */
typedef struct LU_JOB_OPTIONS_A {
  DWORD size;
  const char* target;     /* the running launcher's exe */
  const char* new_exe;    /* the new launcher, copied into the job as "payload.exe" */
  const char* helper_exe; /* LoginUpdateWorker.exe, copied into the job under its own name */
  const char* config_name;
  DWORD startup_grace_ms;
  DWORD parent_timeout_ms;
  int interactive;
  /* 1: target must not exist yet, the new exe is installed there. 0: target
   * must exist; a missing one is LU_E_ARGUMENT naming the path. */
  int first_install;
  DWORD trust_flags;              /* LU_TRUST_ flags */
  const char* manifest;           /* the release manifest file; NULL: none */
  const char* manifest_signature; /* its detached signature file, DER as openssl writes it */
  const char* product_name;       /* the product the manifest must name, byte for byte */
  const void* publisher_key;      /* the publisher's P-256 public key, PEM or DER bytes */
  DWORD publisher_key_size;
  /* pinned_signer_count SHA-256 digests of a signer's SubjectPublicKeyInfo,
   * 32 bytes each, one after the other; NULL with a count of 0. */
  const BYTE* pinned_signers;
  DWORD pinned_signer_count;
  /* With a manifest: the longest it may be valid, from its issue to its
   * expiry, in days; 0: 90, otherwise 1 to 3650. */
  DWORD max_manifest_lifetime_days;
} LU_JOB_OPTIONS_A;

/* The same with UTF-16 paths; each is converted strictly into the ANSI code
 * page, and a path with a character the code page lacks is LU_E_CODE_PAGE,
 * the message naming the field. */
typedef struct LU_JOB_OPTIONS_W {
  DWORD size;
  const wchar_t* target;
  const wchar_t* new_exe;
  const wchar_t* helper_exe;
  const wchar_t* config_name;
  DWORD startup_grace_ms;
  DWORD parent_timeout_ms;
  int interactive;
  int first_install;
  DWORD trust_flags;
  const wchar_t* manifest;
  const wchar_t* manifest_signature;
  const wchar_t* product_name; /* converted strictly into the ANSI code page */
  const void* publisher_key;
  DWORD publisher_key_size;
  const BYTE* pinned_signers;
  DWORD pinned_signer_count;
  DWORD max_manifest_lifetime_days;
} LU_JOB_OPTIONS_W;

typedef struct LU_JOB LU_JOB;

/* Makes the job directory beside the target, copies the helper and the new
 * exe into it, writes "job.ini" with this process's identity and the digests,
 * flushes and proves everything, and applies the helper's job rules. On
 * LU_OK *job receives a new LU_JOB, which the caller releases with
 * LuCloseJob; on failure *job is NULL and nothing of the job is left. */
LU_LAUNCHER_API int WINAPI LuPrepareJobA(const LU_JOB_OPTIONS_A* options, LU_JOB** job,
                                         LU_ERROR* error);
LU_LAUNCHER_API int WINAPI LuPrepareJobW(const LU_JOB_OPTIONS_W* options, LU_JOB** job,
                                         LU_ERROR* error);

/* Runs the trust checks that options ask for on options->new_exe, and
 * nothing else: no job is prepared, no file written; helper_exe and
 * config_name are not looked at and may be NULL. The target must exist,
 * unless first_install is 1, and then it must not (LU_E_ARGUMENT naming the
 * path); a target that cannot be looked at for another reason than its
 * absence is LU_E_SYSTEM naming the path. LU_OK: the new exe passes every
 * check asked for; LU_E_UNTRUSTED: the message names the check it failed;
 * LU_E_ARGUMENT also when options ask for no check at all. */
LU_LAUNCHER_API int WINAPI LuVerifyReleaseA(const LU_JOB_OPTIONS_A* options, LU_ERROR* error);
LU_LAUNCHER_API int WINAPI LuVerifyReleaseW(const LU_JOB_OPTIONS_W* options, LU_ERROR* error);

/* The job directory's full path into buffer (size bytes, NUL included). */
LU_LAUNCHER_API int WINAPI LuGetJobDirectoryA(const LU_JOB* job, char* buffer, DWORD size,
                                              LU_ERROR* error);

/* Creates the three events, starts the helper and waits until it is ready,
 * at most ready_timeout_ms. LU_E_HELPER_FAILED: the helper ended first, the
 * message is the detail of its "result.txt"; LU_E_BUSY when it ended because
 * another helper holds the target's lock. LU_E_TIMEOUT: abort has been
 * set. After LU_OK answer within 30 seconds with LuCommit, LuCommitAndExit or
 * LuAbort. */
LU_LAUNCHER_API int WINAPI LuHandOver(LU_JOB* job, DWORD ready_timeout_ms, LU_ERROR* error);
/* The process id of the started helper into *process_id. */
LU_LAUNCHER_API int WINAPI LuGetHelperProcessId(const LU_JOB* job, DWORD* process_id,
                                                LU_ERROR* error);

/* Lets the update go on. The caller must then end its process within the
 * job's ParentTimeout. */
LU_LAUNCHER_API int WINAPI LuCommit(LU_JOB* job, LU_ERROR* error);
/* Commits and ends the process with exit_code; returns only on failure. */
LU_LAUNCHER_API int WINAPI LuCommitAndExit(LU_JOB* job, UINT exit_code, LU_ERROR* error);
/* Cancels: the helper ends without touching the launcher's files. */
LU_LAUNCHER_API int WINAPI LuAbort(LU_JOB* job, LU_ERROR* error);

/* Releases the job's handles and memory. The job directory stays. NULL is
 * allowed. Closing before an answer lets the helper time out by itself. */
LU_LAUNCHER_API void WINAPI LuCloseJob(LU_JOB* job);

#define LU_STATUS_SIZE 16
#define LU_TIME_SIZE 32
#define LU_PATH_SIZE 260
#define LU_DETAIL_SIZE 4096

/* "result.txt" in its four records. detail_utf8 is detail in UTF-8, for
 * display, right on any ANSI code page: the helper's fixed texts decoded as
 * code page 936, the paths and system texts inside them as the ANSI code
 * page. truncated is 1 when a text did not fit and was cut. */
typedef struct LU_RESULT {
  char status[LU_STATUS_SIZE];
  char time[LU_TIME_SIZE];
  char target[LU_PATH_SIZE];
  char detail[LU_DETAIL_SIZE];
  char detail_utf8[LU_DETAIL_SIZE * 2];
  int truncated;
} LU_RESULT;

/* Reads job_dir\result.txt at once, sharing it so that the helper can still
 * replace it, and retries briefly while it is being replaced. A handle open
 * at the instant the helper replaces the file holds that status off, and the
 * helper tries again for 2.5 seconds; only one kept open longer makes it
 * fail (under Wine whatever the sharing): call it only while the helper waits for
 * the answer or after it has ended, never in a polling loop. *found is 1
 * when there was a result, 0 when there is none (then *result is zeroed). */
LU_LAUNCHER_API int WINAPI LuReadResultA(const char* job_dir, LU_RESULT* result, int* found,
                                         LU_ERROR* error);

/* The last update of a target: the newest job that may have changed the
 * launcher's files. Newer jobs that changed nothing (refused, cancelled,
 * never started) do not hide it; only when no job changed anything is the
 * newest job the answer, with LU_JOB_NOT_STARTED or LU_JOB_UNCHANGED. */
#define LU_JOB_NONE 0        /* no job directory names the target */
#define LU_JOB_NOT_STARTED 1 /* no status and no lock: the helper never wrote one */
/* The lock file exists: a helper is at work; LuWaitLastUpdateA waits for it.
 * Nothing of the job is opened then, nor filled in. */
#define LU_JOB_RUNNING 2
#define LU_JOB_SUCCEEDED 3
#define LU_JOB_FAILED 4 /* the launcher's files were touched; result.detail says why */
/* Stopped at replacing or starting, no lock; or, whatever the status, the
 * target absent with the old exe in the job by its digest. */
#define LU_JOB_INTERRUPTED 5
#define LU_JOB_UNREADABLE 6 /* "result.txt" holds nothing this library knows */
/* Ended before touching the launcher's files: refused, cancelled, timed out
 * before ready, or stopped at "ready" or "waiting". With result.status
 * "failed", result.detail says why. */
#define LU_JOB_UNCHANGED 7

/* Which exe is at the target now, by digest against the job's digests. */
#define LU_TARGET_UNKNOWN 0
#define LU_TARGET_ABSENT 1
#define LU_TARGET_NEW_EXE 2
#define LU_TARGET_PREVIOUS_EXE 3
#define LU_TARGET_OTHER 4

/* At most this many reasons of a detail's later lines are given. */
#define LU_FURTHER_REASONS 16

typedef struct LU_LAST_UPDATE {
  int state;                  /* LU_JOB_ */
  int target_exe;             /* LU_TARGET_ */
  char job_dir[LU_PATH_SIZE]; /* "" with LU_JOB_NONE */
  int has_result;
  LU_RESULT result;
  /* 1 when LuWaitLastUpdateA answered while a helper still held the lock:
   * state is then its job's final status (LU_JOB_SUCCEEDED or
   * LU_JOB_FAILED), and the helper has not ended yet, as while its failure
   * box is up. 0 otherwise. */
  int helper_at_work;
  /* Since version 2: the reasons of result.detail, one a line (a failed
   * rollback adds a line for each step that failed); LU_REASON_NONE
   * without a result. */
  int reason;                              /* the first line's */
  char reason_name[LU_REASON_NAME_SIZE];   /* ASCII */
  int further_reasons[LU_FURTHER_REASONS]; /* the later lines', in order */
  int further_reason_count;                /* how many of further_reasons hold one */
  char reason_text[LU_DETAIL_SIZE * 2];    /* English, a line a reason, filled in; UTF-8 */
} LU_LAST_UPDATE;

LU_LAUNCHER_API int WINAPI LuGetLastUpdateA(const char* target, LU_LAST_UPDATE* last,
                                            LU_ERROR* error);
/* LuGetLastUpdateA once no helper is at work on the target, or, while one
 * still is, once its "result.txt" holds a final status ("success" or
 * "failed", as while its failure box is up): then with helper_at_work 1.
 * Waits for that at most timeout_ms. The new launcher, which the helper
 * starts and then watches for StartupGrace ms while it holds the lock, calls
 * this at its start with a timeout above StartupGrace. LU_E_TIMEOUT when
 * neither came in time; *last is then zeroed. */
LU_LAUNCHER_API int WINAPI LuWaitLastUpdateA(const char* target, DWORD timeout_ms,
                                             LU_LAST_UPDATE* last, LU_ERROR* error);

/* Removes the target's job directories that are no longer needed: jobs that
 * changed nothing, jobs that never started once the launcher that prepared
 * them has ended, and finished updates ("success" or "failed") past the
 * newest `keep`. The newest update is kept whatever `keep` says (its
 * "previous.exe" and "config.bak" restore the launcher as it was), and so is
 * every interrupted or unreadable job. Only the files an update run makes
 * and the helper's copy are removed; a directory that holds anything else is
 * left whole. LU_E_BUSY while the target's lock exists, and nothing is
 * removed. *removed (may be NULL) receives the number of directories
 * removed. */
LU_LAUNCHER_API int WINAPI LuPruneJobsA(const char* target, DWORD keep, DWORD* removed,
                                        LU_ERROR* error);

/* The UTF-16 forms of every call that takes or gives a path. A path given
 * is converted strictly into the ANSI code page, as LuPrepareJobW does: a
 * character the code page lacks is LU_E_CODE_PAGE, and the message names the
 * argument. Texts given back are the ANSI ones converted to UTF-16 (a byte
 * that does not decode becomes U+FFFD), a message as detail_utf8 is; sizes
 * count wchar_t, NUL included. LU_ERROR's message stays ANSI: LuAnsiToWide
 * converts it. */
typedef struct LU_RESULT_W {
  wchar_t status[LU_STATUS_SIZE];
  wchar_t time[LU_TIME_SIZE];
  wchar_t target[LU_PATH_SIZE];
  wchar_t detail[LU_DETAIL_SIZE];
  int truncated;
} LU_RESULT_W;

typedef struct LU_LAST_UPDATE_W {
  int state;
  int target_exe;
  wchar_t job_dir[LU_PATH_SIZE];
  int has_result;
  LU_RESULT_W result;
  int helper_at_work; /* as in LU_LAST_UPDATE */
  /* Since version 2, as in LU_LAST_UPDATE. */
  int reason;
  wchar_t reason_name[LU_REASON_NAME_SIZE];
  int further_reasons[LU_FURTHER_REASONS];
  int further_reason_count;
  wchar_t reason_text[LU_DETAIL_SIZE];
} LU_LAST_UPDATE_W;

LU_LAUNCHER_API int WINAPI LuGetJobDirectoryW(const LU_JOB* job, wchar_t* buffer, DWORD size,
                                              LU_ERROR* error);
LU_LAUNCHER_API int WINAPI LuReadResultW(const wchar_t* job_dir, LU_RESULT_W* result, int* found,
                                         LU_ERROR* error);
LU_LAUNCHER_API int WINAPI LuGetLastUpdateW(const wchar_t* target, LU_LAST_UPDATE_W* last,
                                            LU_ERROR* error);
LU_LAUNCHER_API int WINAPI LuWaitLastUpdateW(const wchar_t* target, DWORD timeout_ms,
                                             LU_LAST_UPDATE_W* last, LU_ERROR* error);
LU_LAUNCHER_API int WINAPI LuPruneJobsW(const wchar_t* target, DWORD keep, DWORD* removed,
                                        LU_ERROR* error);
/* ANSI code page text to UTF-16, for display ("" is allowed). A message of
 * the guide's table (LU_ERROR's, a result's detail) is decoded as
 * detail_utf8 is: its fixed texts as code page 936, the rest as the ANSI
 * code page. */
LU_LAUNCHER_API int WINAPI LuAnsiToWide(const char* ansi, wchar_t* buffer, DWORD size,
                                        LU_ERROR* error);

/* ANSI code page text to UTF-8, for display; a message as LuAnsiToWide. */
LU_LAUNCHER_API int WINAPI LuAnsiToUtf8(const char* ansi, char* buffer, DWORD size,
                                        LU_ERROR* error);
/* UTF-16 to the ANSI code page, strictly: LU_E_CODE_PAGE for a character the
 * code page lacks, never a look-alike. */
LU_LAUNCHER_API int WINAPI LuWideToAnsi(const wchar_t* wide, char* buffer, DWORD size,
                                        LU_ERROR* error);

#ifdef __cplusplus
}
#endif

#endif /* LOGIN_UPDATE_LAUNCHER_H */
