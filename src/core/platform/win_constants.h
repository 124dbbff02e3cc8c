// Windows numbers under their Windows names. Kept out of platform.h because
// <windows.h> defines the same names as macros: the Windows implementation
// never includes this header before <windows.h>.
#pragma once

#include "platform/platform.h"

namespace lu::win {

// Error codes.
inline constexpr Dword ERROR_SUCCESS = 0;
inline constexpr Dword ERROR_INVALID_FUNCTION = 1;
inline constexpr Dword ERROR_FILE_NOT_FOUND = 2;
inline constexpr Dword ERROR_PATH_NOT_FOUND = 3;
inline constexpr Dword ERROR_ACCESS_DENIED = 5;
inline constexpr Dword ERROR_INVALID_HANDLE = 6;
inline constexpr Dword ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Dword ERROR_NOT_SAME_DEVICE = 17;
inline constexpr Dword ERROR_WRITE_FAULT = 29;
inline constexpr Dword ERROR_READ_FAULT = 30;
inline constexpr Dword ERROR_SHARING_VIOLATION = 32;
inline constexpr Dword ERROR_LOCK_VIOLATION = 33;
inline constexpr Dword ERROR_HANDLE_EOF = 38;
inline constexpr Dword ERROR_HANDLE_DISK_FULL = 39;
inline constexpr Dword ERROR_BAD_NETPATH = 53;
inline constexpr Dword ERROR_FILE_EXISTS = 80;
inline constexpr Dword ERROR_INVALID_PARAMETER = 87;
inline constexpr Dword ERROR_DISK_FULL = 112;
inline constexpr Dword ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr Dword ERROR_INVALID_NAME = 123;
inline constexpr Dword ERROR_BAD_PATHNAME = 161;
inline constexpr Dword ERROR_ALREADY_EXISTS = 183;
inline constexpr Dword ERROR_BAD_EXE_FORMAT = 193;
inline constexpr Dword ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr Dword ERROR_UNABLE_TO_REMOVE_REPLACED = 1175;
inline constexpr Dword ERROR_UNABLE_TO_MOVE_REPLACEMENT = 1176;
inline constexpr Dword ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 = 1177;
inline constexpr Dword ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr Dword ERROR_TIMEOUT = 1460;
inline constexpr Dword ERROR_NO_MORE_FILES = 18;
inline constexpr Dword ERROR_DIR_NOT_EMPTY = 145;
inline constexpr Dword ERROR_DIRECTORY = 267;
inline constexpr Dword ERROR_NO_UNICODE_TRANSLATION = 1113;
// Cryptographic provider codes (HRESULTs with the top bit set).
inline constexpr Dword NTE_BAD_ALGID = 0x80090008;
inline constexpr Dword NTE_BAD_KEYSET = 0x80090016;
inline constexpr Dword NTE_PROV_TYPE_NOT_DEF = 0x80090017;

// Generic access rights and object rights.
inline constexpr Dword GENERIC_READ = 0x80000000;
inline constexpr Dword GENERIC_WRITE = 0x40000000;
inline constexpr Dword DELETE = 0x00010000;
inline constexpr Dword SYNCHRONIZE = 0x00100000;
inline constexpr Dword PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr Dword EVENT_MODIFY_STATE = 0x0002;

// Share modes.
inline constexpr Dword FILE_SHARE_READ = 1;
inline constexpr Dword FILE_SHARE_WRITE = 2;
inline constexpr Dword FILE_SHARE_DELETE = 4;

// Creation dispositions.
inline constexpr Dword CREATE_NEW = 1;
inline constexpr Dword CREATE_ALWAYS = 2;
inline constexpr Dword OPEN_EXISTING = 3;
inline constexpr Dword OPEN_ALWAYS = 4;
inline constexpr Dword TRUNCATE_EXISTING = 5;

// File attributes and flags.
inline constexpr Dword FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr Dword FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr Dword FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr Dword FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr Dword FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr Dword FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr Dword FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr Dword FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr Dword FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr Dword INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr Dword INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr Dword INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

// SetFilePointer methods.
inline constexpr Dword FILE_BEGIN = 0;
inline constexpr Dword FILE_CURRENT = 1;
inline constexpr Dword FILE_END = 2;

// MoveFileExA flags.
inline constexpr Dword MOVEFILE_REPLACE_EXISTING = 1;
inline constexpr Dword MOVEFILE_COPY_ALLOWED = 2;
inline constexpr Dword MOVEFILE_WRITE_THROUGH = 8;

// Waits.
inline constexpr Dword WAIT_OBJECT_0 = 0;
inline constexpr Dword WAIT_ABANDONED_0 = 0x80;
inline constexpr Dword WAIT_TIMEOUT = 0x102;
inline constexpr Dword WAIT_FAILED = 0xFFFFFFFF;
inline constexpr Dword INFINITE = 0xFFFFFFFF;
inline constexpr Dword STILL_ACTIVE = 259;

// Process creation.
inline constexpr Dword CREATE_DEFAULT_ERROR_MODE = 0x04000000;
inline constexpr Dword DETACHED_PROCESS = 0x00000008;

// Error mode.
inline constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr unsigned SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr unsigned SEM_NOOPENFILEERRORBOX = 0x8000;

// FormatMessageA flags.
inline constexpr Dword FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
inline constexpr Dword FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr Dword FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;

// Code pages, metrics and locale.
inline constexpr unsigned CP_ACP = 0;
inline constexpr int SM_DBCSENABLED = 42;
inline constexpr Dword LOCALE_STIME = 0x1E;
inline constexpr unsigned CP_UTF8 = 65001;
inline constexpr Dword MB_ERR_INVALID_CHARS = 0x08;
inline constexpr Dword WC_ERR_INVALID_CHARS = 0x80;
inline constexpr Dword WC_NO_BEST_FIT_CHARS = 0x400;

// CryptoAPI.
inline constexpr Dword PROV_RSA_AES = 24;
inline constexpr Dword CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr Dword CALG_SHA_256 = 0x800C;
inline constexpr Dword HP_HASHVAL = 2;

// The process list and the standard handles.
inline constexpr Dword TH32CS_SNAPPROCESS = 0x2;
inline constexpr Dword STD_OUTPUT_HANDLE = static_cast<Dword>(-11);
inline constexpr Dword STD_ERROR_HANDLE = static_cast<Dword>(-12);

// Loading the system's DLLs.
inline constexpr Dword LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800;
inline constexpr Dword ERROR_MOD_NOT_FOUND = 126;
inline constexpr Dword ERROR_PROC_NOT_FOUND = 127;

// CNG: statuses, the key blob of a P-256 public key and its flags.
inline constexpr NtStatus STATUS_SUCCESS = 0;
inline constexpr NtStatus STATUS_INVALID_HANDLE = static_cast<NtStatus>(0xC0000008);
inline constexpr NtStatus STATUS_INVALID_PARAMETER = static_cast<NtStatus>(0xC000000D);
inline constexpr NtStatus STATUS_NOT_FOUND = static_cast<NtStatus>(0xC0000225);
inline constexpr NtStatus STATUS_INVALID_SIGNATURE = static_cast<NtStatus>(0xC000A000);
inline constexpr Dword BCRYPT_ECDSA_PUBLIC_P256_MAGIC = 0x31534345;

// Version resources.
inline constexpr Dword ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr Dword ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr Dword VS_FFI_SIGNATURE = 0xFEEF04BD;

// WinVerifyTrust: its settings and the results the logic tells apart.
inline constexpr Dword WTD_UI_NONE = 2;
inline constexpr Dword WTD_REVOKE_NONE = 0;
inline constexpr Dword WTD_REVOKE_WHOLECHAIN = 1;
inline constexpr Dword WTD_STATEACTION_VERIFY = 1;
inline constexpr Dword WTD_STATEACTION_CLOSE = 2;
inline constexpr Dword WTD_REVOCATION_CHECK_NONE = 0x10;
inline constexpr Dword WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT = 0x80;
inline constexpr Dword WTD_CACHE_ONLY_URL_RETRIEVAL = 0x1000;
inline constexpr Dword TRUST_E_NOSIGNATURE = 0x800B0100;
inline constexpr Dword TRUST_E_BAD_DIGEST = 0x80096010;
inline constexpr Dword TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004;
inline constexpr Dword TRUST_E_EXPLICIT_DISTRUST = 0x800B0111;
inline constexpr Dword CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr Dword CERT_E_EXPIRED = 0x800B0101;
inline constexpr Dword CERT_E_REVOKED = 0x800B010C;

// Message box.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr int IDOK = 1;

}  // namespace lu::win
