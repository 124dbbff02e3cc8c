#include "reporting/file_flush.h"

#include "failure/check_os.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu {

void FlushFileToDisk(Platform& os, const std::string& path, std::string_view openAction,
                     std::string_view flushAction) {
  const ScopedObject file =
      ScopedFile(os, os.CreateFileA(path, win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                    win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL));
  CheckOs(os, file.Valid(), openAction);
  CheckOs(os, os.FlushFileBuffers(file.Get()), flushAction);
}

}  // namespace lu
