#pragma once

#include "shared/scoped_handle.h"

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

// The file primitives of the whole tree: an owned descriptor, complete writes, and replacing a file so that it is
// either untouched or complete. Every write of the product goes through writeAll, which is also where tests inject
// write failures.
namespace korvo::plugin::io {

// Documents are read and copied in blocks of this size: one system call per block, and few enough of them that
// a large document costs its hashing, not its reading.
constexpr std::size_t copyBlockSize = 65536;

// A file descriptor's value; -1, its value-initialised state, is none.
struct Descriptor {
    int fd = -1;
    friend bool operator==(Descriptor a, Descriptor b) { return a.fd == b.fd; }
};

// An owned file descriptor, closed when its owner leaves the scope.
class FileHandle : public scoped_handle<Descriptor> {
public:
    FileHandle();
    explicit FileHandle(int fd);

    int fd() const noexcept { return get().fd; }
    // Hands the descriptor on; the caller closes it.
    int release() noexcept { return detach().fd; }
    // Closes now; false when the system reports that written data may not have reached the file.
    bool close() noexcept;
};

// Opens a file with close-on-exec, retrying after an interruption; an empty handle, with errno set, on failure.
FileHandle openFile(const boost::filesystem::path& path, int flags, mode_t mode = 0);
// The same for an entry of an open folder.
FileHandle openFileAt(int folder, const std::string& name, int flags, mode_t mode = 0);

// Writes every byte, going on after interrupted and partial writes; false, with errno set, when the file takes no
// more.
bool writeAll(int fd, const char* data, std::size_t size);
// Reads up to `size` bytes, retrying after an interruption; -1 on a read error, which is never an end of file.
ssize_t readSome(int fd, char* buffer, std::size_t size);
// Reads up to `size` bytes from `offset` on, without moving the descriptor's position (readers of one descriptor on
// several threads do not disturb each other); fewer only at the end of the file; -1 on a read error.
ssize_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// Told of the temporary file of a replace before it is made, as it is made and once it is complete, so that a journal
// can record each before the next step: after a kill, whoever recovers knows the temporary file, and the new file, by
// its name and identity. A watch may also hold the folder the replace writes in, and keep the complete temporary file
// for its owner to put in place later.
class ReplaceWatch {
public:
    virtual ~ReplaceWatch() = default;
    // The folder, open, whose entry the target names; -1: the folder the target's path names. A folder held open keeps
    // the replace in it wherever the folder has been moved since.
    virtual int folder() const { return -1; }
    // The temporary file's name is chosen and nothing is made yet; false stops the replace.
    virtual bool naming(const boost::filesystem::path& temporary) {
        (void)temporary;
        return true;
    }
    // The temporary file beside the target was just made, empty, and is open as `fd`; false stops the replace.
    virtual bool created(const boost::filesystem::path& temporary, int fd) = 0;
    // It is complete (flushed, when the options ask for it) and about to take the target's place; false stops the
    // replace.
    virtual bool complete(const boost::filesystem::path& temporary, int fd) = 0;
    // Whether the replace ends by renaming the complete temporary file over the target; false leaves it complete under
    // its own name, for the watch's owner to put in place.
    virtual bool renames() const { return true; }
};

struct ReplaceOptions {
    // Permission bits of the new file; unset keeps those of the file it replaces (a new file gets 0666 less the umask).
    boost::optional<mode_t> mode;
    // A symbolic link in the target's place is itself replaced, never written through; false replaces the file it
    // points to instead.
    bool noFollow = true;
    // Flush the new content to the disk before it takes the target's place.
    bool sync = true;
    // The new file's modification time, nanoseconds since the epoch, set once it is complete (a copy that stands for a
    // file keeps that file's time); unset: the time it was written.
    boost::optional<std::int64_t> modified;
    // Told of the temporary file's steps; null: nobody is.
    ReplaceWatch* watch = nullptr;
};

// Fills a temporary file, given by its descriptor; false when the content could not be written.
using Producer = std::function<bool(int fd)>;

// Writes a temporary file beside the target and renames it over the target, so that the target is either what it
// was or complete, and nothing half-written stays behind. The error says why it failed.
std::error_code replaceFile(const boost::filesystem::path& target, const Producer& produce,
                            const ReplaceOptions& options = {});
std::error_code replaceFile(const boost::filesystem::path& target, boost::string_view bytes,
                            const ReplaceOptions& options = {});
// The length of the random part of a temporary file's name.
inline constexpr std::size_t temporaryRandomLength = 14;
// The name replaceFile gives the temporary file of a target named `target`: ".<target>.<random>.tmp", where `random`
// is temporaryRandomLength characters; a long target's name is cut, at the end of a character, so that its temporary
// file's name is no longer than the target's and fits wherever the target fits.
std::string temporaryName(const std::string& target, const std::string& random);
// Whether a name in a folder is one that replaceFile gives the temporary file of a target named `target` in it: what a
// journal of its steps may name, and what a leftover of a killed replace is.
bool isTemporaryOf(const std::string& name, const std::string& target);
// Replaces the target with a copy of a regular file; without a mode the copy takes the source's permission bits.
// A source that is no regular file (a folder, a FIFO, a device) is refused at once with
// std::errc::invalid_argument.
std::error_code copyFile(const boost::filesystem::path& source, const boost::filesystem::path& target,
                         ReplaceOptions options = {});

// Fault injection for the tests of write paths: counted over the whole process from this call on, the n-th write
// (1 is the next one) fails with `error`; 0 switches it off. `largest`, when not 0, cuts every write to at most that
// many bytes, as a slow pipe or a signal might.
struct WriteFault {
    std::size_t failingWrite = 0;
    int error = ENOSPC;
    std::size_t largest = 0;
};
// Installs the fault for the writes that follow and returns the one it replaces.
WriteFault setWriteFault(const WriteFault& fault);

// Holds a write fault for as long as it lives.
class ScopedWriteFault {
public:
    explicit ScopedWriteFault(const WriteFault& fault) : previous_(setWriteFault(fault)) {}
    ~ScopedWriteFault() { setWriteFault(previous_); }
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

private:
    WriteFault previous_;
};

}  // namespace korvo::plugin::io
