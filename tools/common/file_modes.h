// SPDX-License-Identifier: MIT
// Letting file modes apply to a process that runs as root.
#ifndef VARNOK_TOOL_FILE_MODES_H
#define VARNOK_TOOL_FILE_MODES_H

#include <cstdint>

namespace varnok::tool {

// While it lives, the calling thread obeys file modes as the owner of a file
// does: it lowers the two capabilities that let root read and write any file
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from its effective set, and raises
// them again at the end. Only this thread is affected; user and group ids
// stay as they are. Does nothing for a thread without those capabilities.
// The demonstration tree needs this: its update file is write only like the
// kernel's, which is what makes the library take stamps from the file's
// modification time, and root would read it anyway.
class FileModesObeyed {
  public:
    FileModesObeyed();
    ~FileModesObeyed();
    FileModesObeyed(const FileModesObeyed &) = delete;
    FileModesObeyed &operator=(const FileModesObeyed &) = delete;

  private:
    bool lowered_ = false;
    uint32_t effective_ = 0;
};

} // namespace varnok::tool

#endif
