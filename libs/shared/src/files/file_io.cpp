#include "shared/file_io.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvo::plugin::io {

namespace fs = boost::filesystem;

namespace {

// Permission bits of a file that neither the options nor a replaced file decide: the usual 0666 less the umask.
constexpr mode_t defaultMode = 0666;
// The temporary file is private until it is complete; its final bits are set before the rename.
constexpr mode_t temporaryMode = 0600;
constexpr mode_t permissionBits = 07777;

// The temporary file of a replace: hidden, beside its target and named after it, ".<target>.<random>.tmp".
constexpr char temporaryEnd[] = ".tmp";
constexpr std::size_t temporaryEndLength = sizeof temporaryEnd - 1;
// The bytes of a temporary file's name besides its target's: the dots around it, the random part and the end.
constexpr std::size_t temporaryOverhead = 2 + temporaryRandomLength + temporaryEndLength;
// A target's name this long or shorter is kept whole in its temporary file's name, which then fits the names of every
// file system in use; a longer one is cut so that the temporary file's name is no longer than the target's.
constexpr std::size_t wholeNameMost = 100;

// A byte that continues a UTF-8 character: a name is never cut before one.
bool continues(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How much of the target's name its temporary file's name keeps.
std::size_t keptOf(const std::string& target) {
    if (target.size() <= wholeNameMost) {
        return target.size();
    }
    std::size_t kept = target.size() - temporaryOverhead;
    while (kept > 1 && continues(target[kept])) {
        --kept;
    }
    return kept;
}

struct FaultState {
    std::mutex mutex;
    WriteFault fault;
    std::size_t counted = 0;
};

// Checked without the lock on every write, so the product pays nothing while no test has set a fault.
std::atomic<bool> faultArmed{false};

FaultState& faultState() {
    static FaultState state;
    return state;
}

ssize_t writeOnce(int fd, const char* data, std::size_t size) {
    if (faultArmed.load(std::memory_order_acquire)) {
        FaultState& state = faultState();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.fault.failingWrite != 0 && ++state.counted == state.fault.failingWrite) {
            errno = state.fault.error;
            return -1;
        }
        if (state.fault.largest != 0) {
            size = std::min(size, state.fault.largest);
        }
    }
    return ::write(fd, data, size);
}

std::error_code lastError(int fallback = EIO) {
    return {errno != 0 ? errno : fallback, std::system_category()};
}

// The modification time (nanoseconds since the epoch) as the system's time calls take it; the access time is left.
std::array<timespec, 2> modifiedOnly(std::int64_t modified) {
    constexpr std::int64_t perSecond = 1000000000;
    std::array<timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified / perSecond);
    times[1].tv_nsec = static_cast<long>(modified % perSecond);
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += perSecond;
    }
    return times;
}

void closeDescriptor(Descriptor& descriptor) {
    ::close(descriptor.fd);
}

}  // namespace

FileHandle::FileHandle() : FileHandle(-1) {}

FileHandle::FileHandle(int fd) : scoped_handle([fd](Descriptor& descriptor) { descriptor.fd = fd; }, closeDescriptor) {}

bool FileHandle::close() noexcept {
    return !empty() && ::close(release()) == 0;
}

FileHandle openFile(const fs::path& path, int flags, mode_t mode) {
    return openFileAt(AT_FDCWD, path.string(), flags, mode);
}

FileHandle openFileAt(int folder, const std::string& name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileHandle(fd);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = writeOnce(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ssize_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

ssize_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

std::string temporaryName(const std::string& target, const std::string& random) {
    return "." + target.substr(0, keptOf(target)) + "." + random + temporaryEnd;
}

bool isTemporaryOf(const std::string& name, const std::string& target) {
    const std::size_t kept = keptOf(target);
    return !target.empty() && name.size() == kept + temporaryOverhead && name.front() == '.' &&
           name.compare(1, kept, target, 0, kept) == 0 && name[1 + kept] == '.' &&
           name.compare(name.size() - temporaryEndLength, temporaryEndLength, temporaryEnd) == 0;
}

std::error_code replaceFile(const fs::path& given, const Producer& produce, const ReplaceOptions& options) {
    fs::path target = given;
    boost::system::error_code ec;
    if (!options.noFollow && fs::is_symlink(fs::symlink_status(given, ec))) {
        const fs::path resolved = fs::canonical(given, ec);
        if (!ec) {
            target = resolved;
        }
    }
    ReplaceWatch* const watch = options.watch;
    FileHandle opened;
    int folder = watch != nullptr ? watch->folder() : -1;
    if (folder < 0) {
        opened = openFile(target.has_parent_path() ? target.parent_path() : fs::path("."), O_RDONLY | O_DIRECTORY);
        if (opened.empty()) {
            return lastError();
        }
        folder = opened.fd();
    }
    const std::string name = target.filename().string();
    // The random part is made alone: a '%' in the target's name stays as it is.
    const std::string random = fs::unique_path("%%%%-%%%%-%%%%", ec).string();
    if (ec) {
        return {ec.value(), std::system_category()};
    }
    const std::string temporary = temporaryName(name, random);
    const fs::path shown = target.parent_path() / temporary;
    if (watch != nullptr && !watch->naming(shown)) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    FileHandle out = openFileAt(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                options.mode ? temporaryMode : defaultMode);
    if (out.empty()) {
        return lastError();
    }
    std::error_code error;
    struct stat old {};
    if (options.mode) {
        if (::fchmod(out.fd(), *options.mode) != 0) {
            error = lastError();
        }
    } else if (::fstatat(folder, name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
               ::fchmod(out.fd(), old.st_mode & permissionBits) != 0) {
        error = lastError();
    }
    if (!error && watch != nullptr && !watch->created(shown, out.fd())) {
        error = std::make_error_code(std::errc::operation_canceled);
    }
    errno = 0;
    if (!error && !produce(out.fd())) {
        error = lastError();
    }
    if (!error && options.modified && ::futimens(out.fd(), modifiedOnly(*options.modified).data()) != 0) {
        error = lastError();
    }
    if (!error && options.sync && ::fsync(out.fd()) != 0) {
        error = lastError();
    }
    if (!error && watch != nullptr && !watch->complete(shown, out.fd())) {
        error = std::make_error_code(std::errc::operation_canceled);
    }
    if (!out.close() && !error) {
        error = lastError();
    }
    const bool renames = watch == nullptr || watch->renames();
    if (!error && renames && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        error = lastError();
    }
    if (error) {
        ::unlinkat(folder, temporary.c_str(), 0);
    }
    return error;
}

std::error_code replaceFile(const fs::path& target, boost::string_view bytes, const ReplaceOptions& options) {
    return replaceFile(
        target, [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); }, options);
}

std::error_code copyFile(const fs::path& source, const fs::path& target, ReplaceOptions options) {
    // Non-blocking, so that a FIFO in the source's place cannot stall the check below.
    const FileHandle in = openFile(source, O_RDONLY | O_NONBLOCK);
    if (in.empty()) {
        return lastError();
    }
    struct stat info {};
    if (::fstat(in.fd(), &info) != 0) {
        return lastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (!options.mode) {
        options.mode = info.st_mode & 0777;
    }
    return replaceFile(
        target,
        [&in](int out) {
            std::array<char, copyBlockSize> block{};
            for (;;) {
                const ssize_t count = readSome(in.fd(), block.data(), block.size());
                if (count <= 0) {
                    return count == 0;
                }
                if (!writeAll(out, block.data(), static_cast<std::size_t>(count))) {
                    return false;
                }
            }
        },
        options);
}

WriteFault setWriteFault(const WriteFault& fault) {
    FaultState& state = faultState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const WriteFault previous = state.fault;
    state.fault = fault;
    state.counted = 0;
    faultArmed.store(fault.failingWrite != 0 || fault.largest != 0, std::memory_order_release);
    return previous;
}

}  // namespace korvo::plugin::io
