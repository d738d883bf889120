// SPDX-License-Identifier: MIT
// Lines put aside in an unnamed temporary file until they can be written in
// their place: the file has no name from the start (or loses it at once),
// so that however the program ends it leaves nothing behind.
#ifndef VARNOK_EXPORTER_SPOOL_FILE_H
#define VARNOK_EXPORTER_SPOOL_FILE_H

#include <cstdio>
#include <string>
#include <string_view>

#include "descriptor.h"

namespace varnok::exporter {

class SpoolFile {
  public:
    // A new empty file in $TMPDIR (else /tmp). Throws std::system_error
    // naming the directory.
    SpoolFile();

    // Appends text. Throws std::system_error naming the directory, for
    // instance when its filesystem is full.
    void append(std::string_view text);

    // Writes everything appended, in order, to out; false with errno set
    // where writing to out failed. Throws std::system_error where the file
    // cannot be read back.
    [[nodiscard]] bool copy_to(FILE *out) const;

  private:
    std::string directory_;
    tool::Descriptor file_;
};

} // namespace varnok::exporter

#endif
