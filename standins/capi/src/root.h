#pragma once

#include "text.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// A folder opened without following symbolic links; every file access under the root goes through one, so no
// name can lead outside the root or through a link inside it. Folders are made 0700 and files 0600.
class Dir {
public:
    Dir() = default;
    explicit Dir(int fd) : fd_(fd) {}
    ~Dir();
    Dir(Dir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    int fd() const { return fd_; }

    // The sub-folder of that name; nullopt when missing (and not to be made). A link or a file there fails.
    std::optional<Dir> sub(const std::string& name, bool create) const;
    Dir subOrMake(const std::string& name) const { return *sub(name, true); }
    // A regular file's bytes; nullopt when missing. A link or another file type fails.
    std::optional<Bytes> read(const std::string& name) const;
    // Replaces the file through a temporary file in the same folder and a rename: never half-written.
    void write(const std::string& name, const void* data, std::size_t length) const;
    void write(const std::string& name, const Bytes& bytes) const { write(name, bytes.data(), bytes.size()); }
    void write(const std::string& name, const std::string& text) const { write(name, text.data(), text.size()); }
    // Removes a file; false when it was not there.
    bool remove(const std::string& name) const;
    // Names of the entries that are files or folders (never links), without "." and "..".
    std::vector<std::string> list() const;
    // Removes a folder with everything in it, never following a link.
    void removeTree(const std::string& name) const;
    // Renames an entry of this folder into `target`; the errno of a failure, 0 on success.
    int rename(const std::string& name, const Dir& target, const std::string& newName) const;

private:
    int fd_ = -1;
};

// The root's `lock` file held shared (readers) or exclusive (writers) for the scope's life; between processes
// by flock, between threads as well since each holder opens the file itself. A thread that already holds it
// keeps its lock (an exclusive request under a shared hold is a fault of the caller).
class RootLock {
public:
    RootLock(const Dir& root, bool exclusive);
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

private:
    int fd_ = -1;
};

// The stand-in's state root: $CAPI_STANDIN_ROOT, else $XDG_DATA_HOME/capi-standin, else
// $HOME/.local/share/capi-standin; read on first use and again by `reset`.
class Root {
public:
    static Root& instance();

    // Forgets the path so that the next use reads the environment again.
    void reload();
    std::string path();
    // The root folder, made (0700) when missing.
    Dir open();
    // A descriptor of the root folder when it exists, else -1; the caller closes it.
    int openExisting();
    // The password of the key files of containers without a PIN: the hex text of the root's 32 random bytes,
    // made on first need when `create` (the caller holds the lock exclusively then).
    std::string secretPassword(const Dir& root, bool create);

private:
    std::mutex mutex_;
    std::optional<std::string> path_;
};

}  // namespace capi_standin
