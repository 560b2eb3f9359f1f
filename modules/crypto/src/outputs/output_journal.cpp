#include "output_journal.h"

#include "journal_records.h"

#include "process/exception.h"
#include "shared/log_text.h"
#include "shared/path_registry.h"
#include "shared/platform.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace korvo::plugin::module::outputs {

namespace {

namespace fs = boost::filesystem;
using exception::ApplicationErrors;
using exception::ApplicationException;

constexpr mode_t privateMode = 0600;

[[noreturn]] void failJournal(const fs::path& path) {
    const ApplicationException e(ApplicationErrors::fileCreationError);
    exception::setValue(e, path.string());
    KORVO_THROW(e << exception::Path_(path.string()));
}

// Flushes the folder's entries, so that a journal's new name outlives the system as its records do.
void syncFolder(const fs::path& folder) {
    const io::FileHandle fd = io::openFile(folder, O_RDONLY | O_DIRECTORY);
    // Where it cannot be, the name is the system's to keep, as every other name the host gives.
    if (!fd.empty()) {
        ::fsync(fd.fd());
    }
}

// Takes the new file of a rewrite over as this process's journal from its making on: locked before it can take the
// journal's name, and still open after the replace closes its own descriptor.
class Takeover : public io::ReplaceWatch {
public:
    explicit Takeover(std::function<void()> stepTaken) : stepTaken_(std::move(stepTaken)) {}

    bool created(const fs::path&, int fd) override {
        file_ = io::FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (file_.fd() < 0 || !lockJournal(file_.fd())) {
            return false;
        }
        stepTaken_();
        return true;
    }
    bool complete(const fs::path&, int) override {
        stepTaken_();
        return true;
    }

    io::FileHandle& file() { return file_; }

private:
    std::function<void()> stepTaken_;
    io::FileHandle file_;
};

}  // namespace

boost::filesystem::path journalFolder() {
    return PathRegistry::dataDir() / "journal";
}

bool lockJournal(int fd) {
    struct stat info {};
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 0;
}

std::uint64_t OutputJournal::writeHeader(int fd) {
    const auto identity = platform::fileIdentity(fd);
    if (!identity) {
        return 0;
    }
    OutputStep header;
    header.kind = OutputStep::Kind::journal;
    header.file = markOf(*identity);
    const std::string line = journalLine(header);
    return io::writeAll(fd, line.data(), line.size()) ? line.size() : 0;
}

OutputJournal::OutputJournal(boost::filesystem::path folder) : OutputJournal(std::move(folder), Options()) {}

OutputJournal::OutputJournal(boost::filesystem::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {}

OutputJournal& OutputJournal::instance() {
    // Never destroyed: a request may still end while static destructors run.
    static auto* journal = new OutputJournal(journalFolder());
    return *journal;
}

std::uint64_t OutputJournal::newRequest() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ++lastRequest_;
}

void OutputJournal::stepTaken() const {
    if (options_.afterEachStep) {
        options_.afterEachStep();
    }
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
        io::FileHandle fd = io::openFile(candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, privateMode);
        if (fd.empty() || !lockJournal(fd.fd())) {
            continue;
        }
        const std::uint64_t header = writeHeader(fd.fd());
        if (header == 0) {
            ::unlink(candidate.c_str());
            break;
        }
        syncFolder(folder_);
        file_ = std::move(fd);
        path_ = candidate;
        size_ = header_ = header;
        return;
    }
    failJournal(folder_);
}

void OutputJournal::append(const std::string& line, bool flush) {
    if (!io::writeAll(file_.fd(), line.data(), line.size()) || (flush && ::fsync(file_.fd()) != 0)) {
        // A part left would join the next record into a line that reads as none.
        torn_ = !cutTo(size_);
        failJournal(path_);
    }
    size_ += line.size();
}

bool OutputJournal::cutTo(std::uint64_t size) {
    const auto end = static_cast<off_t>(size);
    if (::ftruncate(file_.fd(), end) != 0 || ::lseek(file_.fd(), end, SEEK_SET) != end) {
        return false;
    }
    size_ = size;
    return true;
}

bool OutputJournal::rewrite() {
    Takeover takeover([this] { stepTaken(); });
    io::ReplaceOptions options;
    options.mode = privateMode;
    options.watch = &takeover;
    std::uint64_t header = 0;
    const auto produce = [this, &header](int fd) {
        header = writeHeader(fd);
        return header != 0 && std::all_of(running_.begin(), running_.end(), [fd](const auto& request) {
                   return io::writeAll(fd, request.second.data(), request.second.size());
               });
    };
    if (io::replaceFile(path_, produce, options)) {
        return false;
    }
    syncFolder(folder_);
    // The journal it replaced has no name left but those another program may have given it: emptied, it keeps none of
    // the records for a later start to act on. Its lock goes with it. The new file is written on from its end.
    if (::ftruncate(file_.fd(), 0) != 0) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: the journal replaced by " << converter::to_log_text(path_.string())
                                   << " cannot be emptied";
    }
    file_ = std::move(takeover.file());
    header_ = header;
    size_ = header_ + runningBytes_;
    torn_ = false;
    stepTaken();
    return true;
}

void OutputJournal::record(const OutputStep& step) {
    const std::string line = journalLine(step);
    const bool end = step.kind == OutputStep::Kind::end;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (end) {
        const auto request = running_.find(step.request);
        if (request == running_.end()) {
            return;
        }
        runningBytes_ -= request->second.size();
        running_.erase(request);
    }
    if (file_.empty()) {
        open();
    } else if (torn_ && !rewrite()) {
        failJournal(path_);
    }
    // A record written is the next start's even if the process is killed at once; one flushed outlives the system
    // too. A file is displaced by a rename, and a rename comes only after a complete record (or the commit) has been
    // flushed, with every record before it.
    append(line, step.kind == OutputStep::Kind::complete || step.kind == OutputStep::Kind::commit);
    if (!end) {
        running_[step.request] += line;
        runningBytes_ += line.size();
        return;
    }
    if (running_.empty()) {
        // Every request recorded has ended: nothing of the journal but its first line is needed any more.
        if (!cutTo(header_)) {
            BOOST_LOG_TRIVIAL(warning) << "crypto: the journal " << converter::to_log_text(path_.string())
                                       << " cannot be emptied";
        }
    } else if (size_ - header_ - runningBytes_ > std::max<std::uint64_t>(options_.slack, runningBytes_) && !rewrite()) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: the journal " << converter::to_log_text(path_.string())
                                   << " cannot be rewritten with the running requests alone";
    }
}

}  // namespace korvo::plugin::module::outputs
