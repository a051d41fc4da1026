// File systems for tests: a FUSE mount of a scratch folder, which has no unnamed files, and what a
// folder's file system offers.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/files.h"

// A scratch folder seen through a FUSE mount by Debian's bindfs, in the foreground as a child of
// this process, so that it is unmounted and gone at the end whatever happens (and ends with this
// process's thread that made it). Mounting needs root, /dev/fuse and bindfs; where one is missing
// or the mount fails, mounted() is false and why_not() says why.
class bindfs_mount {
public:
    bindfs_mount();
    // the caller's folder seen through it instead (a small file system, made in a mount namespace
    // of the caller's own)
    explicit bindfs_mount(const std::string& source);
    ~bindfs_mount();
    bindfs_mount(const bindfs_mount&) = delete;
    bindfs_mount& operator=(const bindfs_mount&) = delete;
    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    // the mount point; what is made there lands in the scratch folder behind it
    const std::string& path() const { return point_.path(); }

private:
    void start();
    void unmount();

    std::unique_ptr<scratch_dir> own_source_;  // null when the caller's folder is seen
    std::string source_;
    scratch_dir point_;
    pid_t daemon_ = -1;
    std::string why_not_;
};

// 0 when files can be made unnamed in folder (open with O_TMPFILE) and reached through
// /proc/self/fd, as a writer would; else the errno that says why not (EOPNOTSUPP on FUSE).
int unnamed_files_error(const std::string& folder);
