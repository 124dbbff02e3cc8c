#include "reporting/file_flush.h"

#include "failure/check_os.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/brief_holders.h"

namespace lu {

void FlushFileToDisk(Platform& os, const std::string& path, std::string_view openAction,
                     std::string_view flushAction) {
  Handle opened = kInvalidHandle;
  // A scanner that has the file open without sharing writes holds the open off.
  TriedPastBriefHolders(os, [&] {
    opened = os.CreateFileA(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                            win::FILE_ATTRIBUTE_NORMAL);
    return opened != kInvalidHandle;
  });
  const ScopedObject file = ScopedFile(os, opened);
  CheckOs(os, file.Valid(), openAction);
  CheckOs(os, os.FlushFileBuffers(file.Get()), flushAction);
}

}  // namespace lu
