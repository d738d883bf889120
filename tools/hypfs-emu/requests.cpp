// SPDX-License-Identifier: MIT
// The request handlers: what a lookup, a listing, an open, a read or a
// write of the emulated filesystem gives, as the kernel's would.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/statvfs.h>

#include "state.h"

namespace hypfs_emu {

namespace {

using State = Emulator::State;

// Answers kernel requests from a node table keyed by inode number. Handlers can run on several
// workers at once, so they touch the nodes, open values and statistics under tree_mutex. Opening a
// value file copies its text under a new handle, reads are served from that copy, and release
// drops it, so an open file keeps its content across refreshes. Writing to the update file runs a
// refresh before the write is answered. Nodes taken out of the tree can still give their
// attributes until the kernel forgets them.
State &state_of(fuse_req_t req) {
    return *static_cast<State *>(fuse_req_userdata(req));
}

// The request's state, after the request hook has been told of it.
State &begin(fuse_req_t req, const char *operation) {
    State &s = state_of(req);
    // Called before the handler takes a lock, so a slow hook delays its own request without
    // blocking the tree. It must cope with calls from several workers at once.
    if (s.options.request_hook) {
        s.options.request_hook(operation, fuse_req_ctx(req)->pid);
    }
    return s;
}

// The caller holds tree_mutex, since the node is a reference into the table.
void reply_entry(fuse_req_t req, const State &s, fuse_ino_t ino, const Node &node) {
    fuse_entry_param entry{};
    entry.ino = ino;
    s.fill_attr(ino, node, &entry.attr);
    // Zero timeouts stop the kernel from reusing names and attributes, so the next access asks
    // again and sees a refreshed tree.
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    (void)fuse_reply_entry(req, &entry);
}

void do_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    State &s = begin(req, "lookup");
    if (s.options.lookup_hook) {
        s.options.lookup_hook(name);
    }
    if (strlen(name) > NAME_MAX_LENGTH) {
        (void)fuse_reply_err(req, ENAMETOOLONG);
        return;
    }
    const std::lock_guard lock(s.tree_mutex);
    const auto dir = s.nodes.find(parent);
    if (dir != s.nodes.end()) {
        for (const fuse_ino_t child : dir->second.children) {
            // Each number in a children list must have its node in the table; at() throws
            // otherwise. Both have to change together under the lock.
            const Node &node = s.nodes.at(child);
            if (node.name == name) {
                reply_entry(req, s, child, node);
                return;
            }
        }
    }
    (void)fuse_reply_err(req, ENOENT);
}

void reply_attr(fuse_req_t req, State &s, fuse_ino_t ino) {
    const std::lock_guard lock(s.tree_mutex);
    const Node *node = nullptr;
    // The live table comes first and its match wins. The second table serves inodes that a refresh
    // has removed but the kernel still refers to, as with a file held open.
    for (const auto *table : {&s.nodes, &s.removed}) {
        if (const auto found = table->find(ino); node == nullptr && found != table->end()) {
            node = &found->second;
        }
    }
    if (node == nullptr) {
        (void)fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st {};
    s.fill_attr(ino, *node, &st);
    (void)fuse_reply_attr(req, &st, 0);
}

void do_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    reply_attr(req, begin(req, "getattr"), ino);
}

// Only the truncation that a shell's "echo 1 > update" makes is accepted;
// it changes nothing, the times included.
void do_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *) {
    State &s = begin(req, "setattr");
    constexpr int TIMES = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                          FUSE_SET_ATTR_MTIME_NOW | FUSE_SET_ATTR_CTIME;
    // Any bit beyond size and times, such as a change of mode, is refused, and so is a size other
    // than 0. A request for times alone passes too and is answered with the unchanged attributes.
    const bool truncation = (to_set & ~(FUSE_SET_ATTR_SIZE | TIMES)) == 0 &&
                            ((to_set & FUSE_SET_ATTR_SIZE) == 0 || attr->st_size == 0);
    if (ino != UPDATE_INO || !truncation) {
        (void)fuse_reply_err(req, EPERM);
        return;
    }
    reply_attr(req, s, ino);
}

void do_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    State &s = begin(req, "open");
    const int access = fi->flags & O_ACCMODE;
    // Shares ownership of the text, so it stays alive after tree_mutex is released even if a
    // refresh drops the node meanwhile.
    std::shared_ptr<const std::string> text;
    {
        const std::lock_guard lock(s.tree_mutex);
        const auto found = s.nodes.find(ino);
        if (found == s.nodes.end()) {
            (void)fuse_reply_err(req, ENOENT);
            return;
        }
        if (found->second.directory) {
            (void)fuse_reply_err(req, EISDIR);
            return;
        }
        if (ino == UPDATE_INO) {
            // No read bit in its mode: refused whoever asks.
            if (access != O_WRONLY) {
                ++s.stats.refused_read_opens;
                (void)fuse_reply_err(req, EACCES);
                return;
            }
            // Direct I/O hands each write to the handler instead of the page cache, so the writer
            // gets the refresh's own result.
            fi->direct_io = 1;
            fi->nonseekable = 1;
            fi->fh = 0;
            (void)fuse_reply_open(req, fi);
            return;
        }
        if (access != O_RDONLY) {
            (void)fuse_reply_err(req, EACCES);
            return;
        }
        text = found->second.text;
    }
    // The value is copied under the refresh lock: an open during a refresh
    // waits for its end (and then copies what the inode it found held).
    std::unique_lock hold(s.refresh_mutex, std::try_to_lock);
    // tree_mutex is free again here. Waiting for a refresh while holding it would deadlock, as
    // refresh_mutex is taken first elsewhere. The wait is counted before it begins, so the
    // statistics show an open that is still blocked.
    if (!hold.owns_lock()) {
        {
            const std::lock_guard lock(s.tree_mutex);
            ++s.stats.waited_opens;
        }
        s.lock_as_waiter(hold);
    }
    std::string copy = *text;
    // Released before the value is stored, so other waiting opens can go on; the private copy no
    // longer depends on the tree.
    hold.unlock();
    {
        const std::lock_guard lock(s.tree_mutex);
        fi->fh = s.next_handle++;
        s.open_values.emplace(fi->fh, std::move(copy));
    }
    // With direct I/O a read is bounded by the reply and not by the size in the attributes, and no
    // page of an older value can be served.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fi->keep_cache = 0;
    // A failed reply means the kernel gave up on the open and will send no release, so the stored
    // value has to be dropped here or it would stay for good.
    if (fuse_reply_open(req, fi) != 0) {
        const std::lock_guard lock(s.tree_mutex);
        s.open_values.erase(fi->fh);
    }
}

void do_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi) {
    State &s = begin(req, "read");
    std::string reply;
    {
        const std::lock_guard lock(s.tree_mutex);
        const auto found = s.open_values.find(fi->fh);
        if (found == s.open_values.end()) {
            (void)fuse_reply_err(req, EBADF);
            return;
        }
        // For the value "12\n" a read of 4096 bytes at offset 0 gives 3 bytes, and the next at
        // offset 3 gives none, which the reader takes as the end of the file. substr cuts the size
        // to what is left.
        const auto start = static_cast<size_t>(std::max<off_t>(offset, 0));
        if (start < found->second.size()) {
            reply = found->second.substr(start, size);
        }
    }
    // The reply goes out from a copy of its own: the reader may close the
    // file, and its release drop the value, as soon as the kernel has taken
    // the reply, before the reply call returns here.
    (void)fuse_reply_buf(req, reply.data(), reply.size());
}

void do_write(fuse_req_t req, fuse_ino_t ino, const char *, size_t size, off_t, fuse_file_info *) {
    State &s = begin(req, "write");
    if (ino != UPDATE_INO) {
        (void)fuse_reply_err(req, EBADF);
        return;
    }
    // Called with no lock held and on this worker, so the writer waits until the refresh is over.
    // The written bytes and the offset play no part: on success the full size is acknowledged, and
    // otherwise the error number becomes the result of the write.
    const int error = s.refresh();
    if (error != 0) {
        (void)fuse_reply_err(req, error);
        return;
    }
    (void)fuse_reply_write(req, size);
}

void do_release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    State &s = state_of(req);
    {
        const std::lock_guard lock(s.tree_mutex);
        // Erasing a handle without a stored value does nothing, so no check is needed.
        s.open_values.erase(fi->fh);
    }
    (void)fuse_reply_err(req, 0);
}

void do_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    State &s = begin(req, "opendir");
    const std::lock_guard lock(s.tree_mutex);
    const auto found = s.nodes.find(ino);
    if (found == s.nodes.end()) {
        (void)fuse_reply_err(req, ENOENT);
    } else if (!found->second.directory) {
        (void)fuse_reply_err(req, ENOTDIR);
    } else {
        (void)fuse_reply_open(req, fi);
    }
}

// Lists the directory as it is now: entries come and go during a refresh,
// and a directory removed since it was opened lists only "." and "..".
void do_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    State &s = begin(req, "readdir");
    struct Item {
        std::string name;
        fuse_ino_t ino;
        bool directory;
    };
    std::vector<Item> items;
    {
        const std::lock_guard lock(s.tree_mutex);
        const auto found = s.nodes.find(ino);
        // The root is its own parent, and so is a directory no longer in the table, whose former
        // parent is not looked up.
        const fuse_ino_t parent =
            found == s.nodes.end() || ino == FUSE_ROOT_ID ? ino : found->second.parent;
        items.push_back({".", ino, true});
        items.push_back({"..", parent, true});
        if (found != s.nodes.end()) {
            for (const fuse_ino_t child : found->second.children) {
                const Node &node = s.nodes.at(child);
                items.push_back({node.name, child, node.directory});
            }
        }
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    // The offset is an index into the items: 0 is ".", 1 is ".." and 2 the first child. Each entry
    // carries the index after its own, so if only the first two fit, the next call starts at 2.
    // Past the last item the reply is empty, which ends the listing.
    for (auto i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < items.size(); ++i) {
        struct stat st {};
        st.st_ino = items[i].ino;
        st.st_mode = items[i].directory ? S_IFDIR : S_IFREG;
        const size_t need =
            fuse_add_direntry(req, buffer.data() + used, size - used, items[i].name.c_str(), &st,
                              static_cast<off_t>(i + 1));
        // fuse_add_direntry returns the space an entry needs even when it does not fit, and then
        // writes nothing. The entry is left for the next call.
        if (need > size - used) {
            break;
        }
        used += need;
    }
    (void)fuse_reply_buf(req, buffer.data(), used);
}

// The kernel has dropped the inode: a removed one is gone for good.
void do_forget(fuse_req_t req, fuse_ino_t ino, uint64_t) {
    State &s = state_of(req);
    {
        const std::lock_guard lock(s.tree_mutex);
        // Inodes still in the tree are not touched, so they can be looked up again after a forget.
        s.removed.erase(ino);
    }
    // A forget gets no answer, but this call is still needed to free the request.
    fuse_reply_none(req);
}

void do_forget_multi(fuse_req_t req, size_t count, fuse_forget_data *forgets) {
    State &s = state_of(req);
    {
        // One lock covers the whole batch.
        const std::lock_guard lock(s.tree_mutex);
        for (size_t i = 0; i < count; ++i) {
            s.removed.erase(forgets[i].ino);
        }
    }
    fuse_reply_none(req);
}

void do_statfs(fuse_req_t req, fuse_ino_t) {
    (void)begin(req, "statfs");
    struct statvfs st {};
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    st.f_namemax = NAME_MAX_LENGTH;
    (void)fuse_reply_statfs(req, &st);
}

// Operations not set here stay null, which leaves them to libfuse's own handling.
const fuse_lowlevel_ops OPERATIONS = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = do_lookup;
    ops.getattr = do_getattr;
    ops.setattr = do_setattr;
    ops.open = do_open;
    ops.read = do_read;
    ops.write = do_write;
    ops.release = do_release;
    ops.opendir = do_opendir;
    ops.readdir = do_readdir;
    ops.statfs = do_statfs;
    ops.forget = do_forget;
    ops.forget_multi = do_forget_multi;
    return ops;
}();

} // namespace

const fuse_lowlevel_ops &operations() {
    return OPERATIONS;
}

} // namespace hypfs_emu
