#include "crypto_module/output_recovery.h"

#include "journal_records.h"
#include "output_journal.h"

#include "shared/file_io.h"
#include "shared/log_text.h"
#include "shared/platform.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvo::plugin::module {

namespace {

namespace fs = boost::filesystem;

// The file at the path, open, when it is a regular file that the process that wrote it no longer holds (its lock is
// free) and that still has its name; empty otherwise.
io::FileHandle leftBehind(const fs::path& path) {
    io::FileHandle fd = io::openFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (fd.empty() || !outputs::lockJournal(fd.fd())) {
        return io::FileHandle();
    }
    return fd;
}

bool isFolder(int fd, const outputs::OutputPlace& output) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_dev) == output.folderDevice &&
           static_cast<std::uint64_t>(info.st_ino) == output.folderInode;
}

// The output's folder, open, where it is now: at the path recorded, or renamed beside it, as a file manager renames a
// folder; empty where it is neither.
io::FileHandle findFolder(const outputs::OutputPlace& output) {
    io::FileHandle folder = io::openFile(output.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder.empty() && isFolder(folder.fd(), output)) {
        return folder;
    }
    const fs::path parent = fs::path(output.folder).parent_path();
    const io::FileHandle above = io::openFile(parent, O_RDONLY | O_DIRECTORY);
    boost::system::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !above.empty() && !error && entry != end;
         entry.increment(error)) {
        io::FileHandle moved =
            io::openFileAt(above.fd(), entry->path().filename().string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!moved.empty() && isFolder(moved.fd(), output)) {
            return moved;
        }
    }
    return io::FileHandle();
}

// Whether the journal names the file it is read from: a copy of a journal, taken by a backup or a sync while its host
// ran, names the file it was copied from.
bool namesItself(const outputs::JournalReader& reader, int fd) {
    return reader.identity() && sameNode(platform::fileIdentity(fd), *reader.identity());
}

// Finishes a committed request and undoes one that never committed, for a journal whose process has ended, then
// removes the journal with what a rewrite of it that the process did not finish left beside it. The journal is read
// whole, whatever its size; one that cannot be read to its end is left for the next start, and one that does not name
// its own file is no host's journal and is left as it is.
void recoverJournal(const fs::path& folder, const std::string& name, const std::vector<std::string>& entries) {
    const fs::path path = folder / name;
    const io::FileHandle fd = leftBehind(path);
    if (fd.empty()) {
        return;
    }
    outputs::JournalReader reader;
    std::vector<char> block(io::copyBlockSize);
    ssize_t count = 0;
    while ((count = io::readSome(fd.fd(), block.data(), block.size())) > 0) {
        reader.read(block.data(), static_cast<std::size_t>(count));
    }
    if (count < 0) {
        BOOST_LOG_TRIVIAL(error) << "crypto: the journal " << converter::to_log_text(path.string())
                                 << " cannot be read to its end; the next start reads it again";
        return;
    }
    if (!namesItself(reader, fd.fd())) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: " << converter::to_log_text(path.string())
                                   << " is not the journal of a host that ended (a copy, or no journal): left as it is";
        return;
    }
    if (reader.skipped() != 0) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: " << reader.skipped() << " records of "
                                   << converter::to_log_text(path.string()) << " do not fit and are left out";
    }
    const auto report = [](const std::string& line) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: " << converter::to_log_text(line)
                                   << " (a request the host did not finish)";
    };
    for (const auto& [serial, request] : reader.requests()) {
        if (request.ended()) {
            continue;
        }
        if (request.committed()) {
            request.place(findFolder, report);
        }
        request.discard(findFolder, report);
    }
    for (const std::string& entry : entries) {
        if (io::isTemporaryOf(entry, name) && !leftBehind(folder / entry).empty()) {
            ::unlink((folder / entry).c_str());
        }
    }
    ::unlink(path.c_str());
}

}  // namespace

void recoverOutputs(const boost::filesystem::path& folder) noexcept {
    try {
        boost::system::error_code error;
        std::vector<std::string> entries;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            entries.push_back(entry->path().filename().string());
        }
        for (const std::string& entry : entries) {
            if (boost::algorithm::ends_with(entry, outputs::journalSuffix)) {
                recoverJournal(folder, entry, entries);
            }
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "crypto: outputs of unfinished requests not recovered: "
                                 << converter::to_log_text(e.what());
    }
}

void recoverOutputs() noexcept {
    try {
        recoverOutputs(outputs::journalFolder());
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "crypto: outputs of unfinished requests not recovered: "
                                 << converter::to_log_text(e.what());
    }
}

}  // namespace korvo::plugin::module
