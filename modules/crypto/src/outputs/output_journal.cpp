#include "output_journal.h"

#include "journal_records.h"

#include "crypto_module/output_recovery.h"

#include "process/exception.h"
#include "shared/log_text.h"
#include "shared/path_registry.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::module {

namespace outputs {

namespace {

namespace fs = boost::filesystem;
using exception::ApplicationErrors;
using exception::ApplicationException;

constexpr char journalSuffix[] = ".journal";
constexpr mode_t privateMode = 0600;
// A journal holds a few records for each file of the requests in flight; one beyond this is no journal of ours, and
// only its beginning is read.
constexpr std::size_t maxJournalBytes = 64 << 20;

[[noreturn]] void failJournal(const fs::path& path) {
    const ApplicationException e(ApplicationErrors::fileCreationError);
    exception::setValue(e, path.string());
    KORVO_THROW(e << exception::Path_(path.string()));
}

// The requests of the journal open at fd, read from its beginning up to the bound.
std::vector<std::pair<std::uint64_t, RequestOutputs>> requestsOf(int fd, const fs::path& path) {
    std::string text;
    std::vector<char> block(io::copyBlockSize);
    while (text.size() < maxJournalBytes) {
        const ssize_t count = io::readSome(fd, block.data(), std::min(block.size(), maxJournalBytes - text.size()));
        if (count <= 0) {
            break;
        }
        text.append(block.data(), static_cast<std::size_t>(count));
    }
    std::size_t skipped = 0;
    auto requests = journalRequests(text, skipped);
    if (skipped != 0) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: " << skipped << " records of " << converter::to_log_text(path.string())
                                   << " do not fit and are left out";
    }
    return requests;
}

// Undoes what the journal's unfinished requests did, when the journal's process has ended (its lock is free).
void recoverJournal(const fs::path& path) {
    const io::FileHandle fd = io::openFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    struct stat held {};
    if (fd.empty() || ::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.fd(), &held) != 0 ||
        !S_ISREG(held.st_mode)) {
        return;
    }
    // Another start may have recovered and removed it between the opening and the lock.
    if (held.st_nlink == 0) {
        return;
    }
    const auto report = [](const std::string& line) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: " << converter::to_log_text(line)
                                   << " (a request the host did not finish)";
    };
    for (const auto& [serial, request] : requestsOf(fd.fd(), path)) {
        if (request.ended()) {
            continue;
        }
        if (request.committed()) {
            request.release(report);
        } else {
            request.restore(report);
        }
    }
    ::unlink(path.c_str());
}

}  // namespace

OutputJournal::OutputJournal(boost::filesystem::path folder) : folder_(std::move(folder)) {}

OutputJournal& OutputJournal::instance() {
    // Never destroyed: a request may still end while static destructors run.
    static auto* journal = new OutputJournal(journalFolder());
    return *journal;
}

std::uint64_t OutputJournal::newRequest() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ++lastRequest_;
}

void OutputJournal::open() {
    boost::system::error_code error;
    fs::create_directories(folder_, error);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate =
            folder_ /
            fs::unique_path("outputs-" + std::to_string(::getpid()) + "-%%%%-%%%%-%%%%" + journalSuffix, error);
        if (error) {
            break;
        }
        io::FileHandle fd = io::openFile(candidate, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW, privateMode);
        if (fd.empty()) {
            continue;
        }
        // Another start's recovery may have taken it between its creation and the lock, and removed it.
        struct stat held {};
        if (::flock(fd.fd(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.fd(), &held) == 0 && held.st_nlink > 0) {
            file_ = std::move(fd);
            path_ = candidate;
            return;
        }
    }
    failJournal(folder_);
}

void OutputJournal::record(const OutputStep& step) {
    const std::string line = journalLine(step);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (file_.empty()) {
        open();
    }
    // A record written is the next start's even if the process is killed at once; one flushed outlives the system
    // too. A file is displaced by a rename, and a rename comes only after a complete record (or the commit) has been
    // flushed, with every record before it.
    const bool flush = step.kind == OutputStep::Kind::complete || step.kind == OutputStep::Kind::commit;
    if (!io::writeAll(file_.fd(), line.data(), line.size()) || (flush && ::fsync(file_.fd()) != 0)) {
        failJournal(path_);
    }
    if (step.kind != OutputStep::Kind::end) {
        open_.insert(step.request);
        return;
    }
    open_.erase(step.request);
    // Every request recorded has ended: nothing of the journal is needed any more.
    if (open_.empty() && ::ftruncate(file_.fd(), 0) != 0) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: the journal " << converter::to_log_text(path_.string())
                                   << " cannot be emptied";
    }
}

void OutputJournal::recover(const boost::filesystem::path& folder) {
    boost::system::error_code error;
    std::vector<fs::path> journals;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (boost::algorithm::ends_with(entry->path().filename().string(), journalSuffix)) {
            journals.push_back(entry->path());
        }
    }
    for (const fs::path& journal : journals) {
        recoverJournal(journal);
    }
}

}  // namespace outputs

boost::filesystem::path journalFolder() {
    return PathRegistry::dataDir() / "journal";
}

void recoverOutputs(const boost::filesystem::path& folder) noexcept {
    try {
        outputs::OutputJournal::recover(folder);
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
