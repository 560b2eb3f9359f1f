#include "crypto_module/output_recovery.h"

#include "journal_records.h"
#include "output_journal.h"

#include "shared/file_io.h"
#include "shared/log_text.h"
#include "shared/path_registry.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvo::plugin::module {

namespace {

namespace fs = boost::filesystem;

// The file at the path, open, when it is a regular file that the process that wrote it no longer holds (its lock is
// free) and that still has its name; empty otherwise. Another start may have recovered and removed it between the
// opening and the lock.
io::FileHandle leftBehind(const fs::path& path) {
    io::FileHandle fd = io::openFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    struct stat held {};
    if (fd.empty() || ::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.fd(), &held) != 0 ||
        !S_ISREG(held.st_mode) || held.st_nlink == 0) {
        return io::FileHandle();
    }
    return fd;
}

// Undoes what the journal's unfinished requests did, when the journal's process has ended, and removes the journal
// with what a rewrite of it that the process did not finish left beside it. The journal is read whole, whatever its
// size; one that cannot be read to its end is left for the next start.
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
            request.release(report);
        } else {
            request.restore(report);
        }
    }
    if (count < 0) {
        BOOST_LOG_TRIVIAL(error) << "crypto: the journal " << converter::to_log_text(path.string())
                                 << " cannot be read to its end; the next start reads it again";
        return;
    }
    for (const std::string& entry : entries) {
        if (io::isTemporaryOf(entry, name) && !leftBehind(folder / entry).empty()) {
            ::unlink((folder / entry).c_str());
        }
    }
    ::unlink(path.c_str());
}

}  // namespace

boost::filesystem::path journalFolder() {
    return PathRegistry::dataDir() / "journal";
}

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
        recoverOutputs(journalFolder());
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "crypto: outputs of unfinished requests not recovered: "
                                 << converter::to_log_text(e.what());
    }
}

}  // namespace korvo::plugin::module
