#include "chunk_store_files.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/file_io.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::chunk_files {
namespace fs = boost::filesystem;

namespace {

constexpr std::size_t blockSize = 4096;
// Entries being removed carry this prefix; store folders and message ids never take the root's namespace.
constexpr char trashPrefix[] = ".trash-";
constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
constexpr int writeFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK;
constexpr mode_t privateFile = 0600;
constexpr mode_t privateFolder = 0700;

using io::FileHandle;

[[noreturn]] void fail(exception::ApplicationErrors code, const std::string& text) {
    exception::ApplicationException error(code);
    exception::setValue(error, text);
    KORVO_THROW(error);
}

[[noreturn]] void failFile(const fs::path& path) {
    fail(exception::ApplicationErrors::fileCreationError, path.string());
}

bool isRegular(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Opens a regular file of the catalogue for reading; an empty handle when that is not possible.
FileHandle openChunk(const fs::path& path) {
    FileHandle fd = io::openFile(path, readFlags);
    if (fd && !isRegular(fd.fd())) {
        return FileHandle();
    }
    return fd;
}

FileHandle createFile(const fs::path& path) {
    FileHandle fd = io::openFile(path, writeFlags, privateFile);
    if (!fd || !isRegular(fd.fd()) || ::fchmod(fd.fd(), privateFile) != 0) {
        failFile(path);
    }
    return fd;
}

// Removals running in the background. Their threads are joined once done (at the next removal or in await()), so a
// caller that must see the catalogue settle, and leave no thread of ours behind, can wait for them.
class BackgroundRemovals {
public:
    void start(const fs::path& path) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reapFinished();
        removals_.reserve(removals_.size() + 1);  // a thread, once made, is never dropped unjoined
        auto done = std::make_shared<std::atomic<bool>>(false);
        removals_.push_back({std::thread([path, done] {
                                 boost::system::error_code ignored;
                                 fs::remove_all(path, ignored);
                                 done->store(true);
                             }),
                             done});
    }

    // At exit: finished threads are joined, running ones left to end with the process.
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto& removal : removals_) {
            removal.done->load() ? removal.thread.join() : removal.thread.detach();
        }
        removals_.clear();
    }

    void await() {
        std::vector<Removal> running;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            running.swap(removals_);
        }
        for (auto& removal : running) {
            removal.thread.join();
        }
    }

private:
    struct Removal {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reapFinished() {
        for (auto it = removals_.begin(); it != removals_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = removals_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Removal> removals_;
};

// Never destroyed, as stores may still remove folders while static objects are destroyed; at exit a removal still
// running is left unfinished (the next store's sweep takes its folder) and no finished thread stays unjoined.
BackgroundRemovals& backgroundRemovals() {
    static auto* const removals = [] {
        auto* made = new BackgroundRemovals;
        std::atexit([] { backgroundRemovals().release(); });
        return made;
    }();
    return *removals;
}

void removeInBackground(const fs::path& path) noexcept {
    try {
        backgroundRemovals().start(path);
    } catch (...) {
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace

bool validName(boost::string_view name) {
    static constexpr char forbidden[] = {'/', '\\', '\0'};
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(boost::string_view(forbidden, sizeof forbidden)) == boost::string_view::npos;
}

void checkName(boost::string_view name, const char* what) {
    if (!validName(name)) {
        fail(exception::ApplicationErrors::requestFormatError, what);
    }
}

std::string baseName(boost::string_view name) {
    const auto slash = name.find_last_of("/\\");
    const boost::string_view base = slash == boost::string_view::npos ? name : name.substr(slash + 1);
    checkName(base, "file name");
    return std::string(base);
}

void prepareRoot(const fs::path& root) {
    if (!fs::exists(root)) {
        fs::create_directories(root);
        fs::permissions(root, fs::owner_all);
    }
}

void sweep(const fs::path& root) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root), end; it != end; ++it) {
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        boost::system::error_code error;
        const auto status = fs::symlink_status(entry, error);
        if (error) {
            continue;
        }
        if (status.type() != fs::directory_file) {
            fs::remove(entry, error);
            continue;
        }
        if (entry.filename().string().rfind(trashPrefix, 0) == 0) {
            removeInBackground(entry);
            continue;
        }
        // A living store holds its folder locked; any other folder is left over.
        const FileHandle fd = io::openFile(entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd && ::flock(fd.fd(), LOCK_EX | LOCK_NB) == 0) {
            remove(entry, root);
        }
    }
}

std::pair<fs::path, FileHandle> makeLockedFolder(const fs::path& root) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        boost::system::error_code error;
        const fs::path candidate = root / fs::unique_path("%%%%%%%%%%%%%%%%", error);
        if (error || ::mkdir(candidate.c_str(), privateFolder) != 0) {
            continue;
        }
        FileHandle fd = io::openFile(candidate, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!fd || ::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Another store's sweep may have taken the folder between its creation and the lock.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.fd(), &held) == 0 && ::lstat(candidate.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            return {candidate, std::move(fd)};
        }
    }
    failFile(root);
}

void awaitRemovals() {
    backgroundRemovals().await();
}

void remove(const fs::path& path, const fs::path& root) noexcept {
    try {
        boost::system::error_code error;
        if (path.empty() || !fs::exists(fs::symlink_status(path, error))) {
            return;
        }
        fs::path target = path;
        const fs::path trash = root / fs::unique_path(std::string(trashPrefix) + "%%%%-%%%%-%%%%-%%%%", error);
        // Moving it aside first lets a new transfer of the same message start at once.
        if (!error && ::rename(path.c_str(), trash.c_str()) == 0) {
            target = trash;
        }
        removeInBackground(target);
    } catch (...) {
        // removal is best effort; a left-over folder is swept by the next store
    }
}

void makeFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), privateFolder) == 0) {
        return;
    }
    struct stat info {};
    if (errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    failFile(path);
}

void writeFile(const fs::path& path, const std::string& bytes) {
    FileHandle fd = createFile(path);
    if (!io::writeAll(fd.fd(), bytes.data(), bytes.size()) || !fd.close()) {
        failFile(path);
    }
}

void appendFile(const fs::path& path, std::string& output) {
    const FileHandle fd = openChunk(path);
    if (!fd) {
        return;
    }
    std::array<char, blockSize> buffer{};
    ssize_t got = 0;
    while ((got = io::readSome(fd.fd(), buffer.data(), buffer.size())) > 0) {
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (got < 0) {
        failFile(path);
    }
}

long long index(const fs::path& path) {
    const std::string name = path.filename().string();
    return std::strtoll(name.c_str(), nullptr, 10);
}

ContentFile::ContentFile(const fs::path& path, bool base64) : path_(path), file_(createFile(path)) {
    if (base64) {
        decoder_.emplace();
    }
}

ContentFile::~ContentFile() = default;

void ContentFile::append(const fs::path& chunk) {
    const FileHandle fd = openChunk(chunk);
    if (!fd) {
        return;
    }
    std::array<char, blockSize> buffer{};
    std::string bytes;
    ssize_t got = 0;
    while ((got = io::readSome(fd.fd(), buffer.data(), buffer.size())) > 0) {
        boost::string_view block(buffer.data(), static_cast<std::size_t>(got));
        if (decoder_) {
            bytes.clear();
            decoder_->feed(block, bytes);
            block = bytes;
        }
        if (!io::writeAll(file_.fd(), block.data(), block.size())) {
            failFile(path_);
        }
    }
    if (got < 0) {
        failFile(chunk);
    }
    if (decoder_) {
        decoder_->endPiece();
    }
}

void ContentFile::close() {
    if (decoder_) {
        std::string bytes;
        decoder_->finish(bytes);
        if (!io::writeAll(file_.fd(), bytes.data(), bytes.size())) {
            failFile(path_);
        }
    }
    if (file_ && !file_.close()) {
        failFile(path_);
    }
}

}  // namespace korvo::plugin::chunk_files
