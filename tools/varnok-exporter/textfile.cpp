// SPDX-License-Identifier: MIT
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "descriptor.h"
#include "metrics.h"

namespace varnok::exporter {

namespace {

using tool::Descriptor;

[[noreturn]] void fail(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

// Until the rename, the old file stays whole under its name; any failure before that removes the
// temporary file and passes the error on.
void write_textfile(const std::string &directory, const std::string &text) {
    const std::string target = directory + "/" + TEXTFILE_NAME;
    std::string temporary = directory + "/." + TEXTFILE_NAME + ".XXXXXX";
    // mkostemp puts the real name into temporary, which the rename and the unlink below rely on.
    // It creates the file with mode 0600, hence the fchmod later.
    Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        fail("cannot create a file in " + directory);
    }
    try {
        size_t written = 0;
        while (written < text.size()) {
            const ssize_t count = write(file.get(), text.data() + written, text.size() - written);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(temporary);
            }
            written += static_cast<size_t>(count);
        }
        // Readable by the collector, whatever the umask.
        if (fchmod(file.get(), 0644) != 0 || fsync(file.get()) != 0 || file.close_now() != 0) {
            fail(temporary);
        }
        // Both names are in one directory, so the rename stays within a filesystem. It comes after
        // fsync so that the name never points to data not yet on disk.
        if (rename(temporary.c_str(), target.c_str()) != 0) {
            fail(target);
        }
    } catch (...) {
        (void)unlink(temporary.c_str());
        throw;
    }
    // Makes the rename itself last through a crash. A failure from here on is thrown although the
    // new text is already in place.
    const Descriptor parent(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0 || fsync(parent.get()) != 0) {
        fail(directory);
    }
}

// last_good_ is replaced only by a snapshot that has a tree and is null until the first one. The
// status is always the latest, so the file is rewritten after a failure too.
bool Textfile::update() {
    const Sample sample = sampler_.take();
    if (sample.tree) {
        last_good_ = sample.tree;
    }
    write_textfile(directory_, render_metrics(last_good_, sample.status, Format::text));
    return sample.status.success;
}

} // namespace varnok::exporter
