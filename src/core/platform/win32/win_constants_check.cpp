// Proves that every number in win_constants.h is the one <windows.h> has.
// <windows.h> defines the same names as macros, so the values are captured
// under other names before it is included, then compared after it.
#include <type_traits>

#include "platform/win_constants.h"

// clang-format off
#define LU_WIN_CONSTANTS(X) \
  X(ERROR_SUCCESS) \
  X(ERROR_INVALID_FUNCTION) \
  X(ERROR_FILE_NOT_FOUND) \
  X(ERROR_PATH_NOT_FOUND) \
  X(ERROR_ACCESS_DENIED) \
  X(ERROR_INVALID_HANDLE) \
  X(ERROR_NOT_ENOUGH_MEMORY) \
  X(ERROR_NOT_SAME_DEVICE) \
  X(ERROR_WRITE_FAULT) \
  X(ERROR_READ_FAULT) \
  X(ERROR_SHARING_VIOLATION) \
  X(ERROR_LOCK_VIOLATION) \
  X(ERROR_HANDLE_EOF) \
  X(ERROR_HANDLE_DISK_FULL) \
  X(ERROR_BAD_NETPATH) \
  X(ERROR_FILE_EXISTS) \
  X(ERROR_INVALID_PARAMETER) \
  X(ERROR_DISK_FULL) \
  X(ERROR_INSUFFICIENT_BUFFER) \
  X(ERROR_INVALID_NAME) \
  X(ERROR_BAD_PATHNAME) \
  X(ERROR_ALREADY_EXISTS) \
  X(ERROR_BAD_EXE_FORMAT) \
  X(ERROR_MR_MID_NOT_FOUND) \
  X(ERROR_UNABLE_TO_REMOVE_REPLACED) \
  X(ERROR_UNABLE_TO_MOVE_REPLACEMENT) \
  X(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) \
  X(ERROR_INVALID_WINDOW_HANDLE) \
  X(ERROR_TIMEOUT) \
  X(ERROR_NO_MORE_FILES) \
  X(ERROR_DIR_NOT_EMPTY) \
  X(ERROR_DIRECTORY) \
  X(ERROR_NO_UNICODE_TRANSLATION) \
  X(NTE_BAD_ALGID) \
  X(NTE_BAD_KEYSET) \
  X(NTE_PROV_TYPE_NOT_DEF) \
  X(GENERIC_READ) \
  X(GENERIC_WRITE) \
  X(DELETE) \
  X(SYNCHRONIZE) \
  X(PROCESS_QUERY_INFORMATION) \
  X(EVENT_MODIFY_STATE) \
  X(FILE_SHARE_READ) \
  X(FILE_SHARE_WRITE) \
  X(FILE_SHARE_DELETE) \
  X(CREATE_NEW) \
  X(CREATE_ALWAYS) \
  X(OPEN_EXISTING) \
  X(OPEN_ALWAYS) \
  X(TRUNCATE_EXISTING) \
  X(FILE_ATTRIBUTE_READONLY) \
  X(FILE_ATTRIBUTE_HIDDEN) \
  X(FILE_ATTRIBUTE_SYSTEM) \
  X(FILE_ATTRIBUTE_DIRECTORY) \
  X(FILE_ATTRIBUTE_ARCHIVE) \
  X(FILE_ATTRIBUTE_NORMAL) \
  X(FILE_ATTRIBUTE_REPARSE_POINT) \
  X(FILE_FLAG_WRITE_THROUGH) \
  X(FILE_FLAG_DELETE_ON_CLOSE) \
  X(INVALID_FILE_ATTRIBUTES) \
  X(INVALID_FILE_SIZE) \
  X(INVALID_SET_FILE_POINTER) \
  X(FILE_BEGIN) \
  X(FILE_CURRENT) \
  X(FILE_END) \
  X(MOVEFILE_REPLACE_EXISTING) \
  X(MOVEFILE_COPY_ALLOWED) \
  X(MOVEFILE_WRITE_THROUGH) \
  X(WAIT_OBJECT_0) \
  X(WAIT_ABANDONED_0) \
  X(WAIT_TIMEOUT) \
  X(WAIT_FAILED) \
  X(INFINITE) \
  X(STILL_ACTIVE) \
  X(CREATE_DEFAULT_ERROR_MODE) \
  X(SEM_FAILCRITICALERRORS) \
  X(SEM_NOGPFAULTERRORBOX) \
  X(SEM_NOOPENFILEERRORBOX) \
  X(FORMAT_MESSAGE_IGNORE_INSERTS) \
  X(FORMAT_MESSAGE_FROM_SYSTEM) \
  X(FORMAT_MESSAGE_ARGUMENT_ARRAY) \
  X(CP_ACP) \
  X(SM_DBCSENABLED) \
  X(LOCALE_STIME) \
  X(CP_UTF8) \
  X(MB_ERR_INVALID_CHARS) \
  X(WC_ERR_INVALID_CHARS) \
  X(WC_NO_BEST_FIT_CHARS) \
  X(PROV_RSA_AES) \
  X(CRYPT_VERIFYCONTEXT) \
  X(CALG_SHA_256) \
  X(HP_HASHVAL) \
  X(TH32CS_SNAPPROCESS) \
  X(STD_OUTPUT_HANDLE) \
  X(STD_ERROR_HANDLE) \
  X(MB_OK) \
  X(MB_ICONERROR) \
  X(MB_SETFOREGROUND) \
  X(IDOK)
// clang-format on

namespace lu::win::captured {
#define LU_CAPTURE(name) inline constexpr auto name##_ = ::lu::win::name;
LU_WIN_CONSTANTS(LU_CAPTURE)
#undef LU_CAPTURE
}  // namespace lu::win::captured

#include <windows.h>

#include <tlhelp32.h>

#define LU_CHECK(name)                                                                         \
  static_assert(lu::win::captured::name##_ ==                                                  \
                    static_cast<std::remove_cv_t<decltype(lu::win::captured::name##_)>>(name), \
                #name " differs from <windows.h>");
LU_WIN_CONSTANTS(LU_CHECK)
#undef LU_CHECK

static_assert(sizeof(HANDLE) == sizeof(lu::Handle));
static_assert(sizeof(WCHAR) == sizeof(char16_t));
static_assert(lu::kInvalidHandle == static_cast<lu::Handle>(-1));
