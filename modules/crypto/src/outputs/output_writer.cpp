#include "output_writer.h"

#include "output_path.h"

#include "process/exception.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace korvo::plugin::module::outputs {

namespace {

namespace fs = boost::filesystem;
using exception::ApplicationErrors;
using exception::ApplicationException;

// Errors of writing a request's outputs name the signature creation as their throw site.
[[noreturn]] void raise(ApplicationErrors code, const std::string& path, int line) {
    const ApplicationException e(code);
    exception::setValue(e, path);
    boost::throw_exception(e << exception::Path_(path), boost::source_location(__FILE__, line, "createSignature"));
}

// The output paths being written in the process, each by one request: the keys that tell them apart (OutputPath).
struct Reservations {
    std::mutex mutex;
    std::set<std::string> keys;
};

Reservations& reservations() {
    // Never destroyed: a request may still end while static destructors run.
    static auto* instance = new Reservations;
    return *instance;
}

FileMark markOf(const platform::FileIdentity& identity) {
    return {static_cast<std::uint64_t>(identity.device), static_cast<std::uint64_t>(identity.inode), identity.size,
            identity.modified};
}

}  // namespace

// Records the temporary file of a replace and, once complete, its identity, each before the replace goes on.
class OutputWriter::Watch : public io::ReplaceWatch {
public:
    Watch(OutputWriter& writer, const OutputStep& place, bool keptCopy)
        : writer_(writer), place_(place), keptCopy_(keptCopy) {}

    bool created(const fs::path& temporary, int fd) override {
        return take(OutputStep::Kind::temporary, temporary, fd);
    }
    bool complete(const fs::path& temporary, int fd) override {
        return take(OutputStep::Kind::complete, temporary, fd);
    }

    // Throws what stopped the replace, when the watch did.
    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    bool take(OutputStep::Kind kind, const fs::path& temporary, int fd) {
        try {
            const auto identity = platform::fileIdentity(fd);
            if (!identity) {
                raise(ApplicationErrors::fileCreationError, temporary.string(), __LINE__);
            }
            OutputStep step = place_;
            step.kind = kind;
            step.other = temporary.filename().string();
            step.file = markOf(*identity);
            step.keptCopy = keptCopy_;
            writer_.record(step);
            writer_.stepTaken();
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    OutputWriter& writer_;
    OutputStep place_;
    bool keptCopy_;
    std::exception_ptr failure_;
};

OutputWriter::OutputWriter(const std::vector<fs::path>& targets, std::function<void()> afterEachStep,
                           OutputJournal* journal)
    : afterEachStep_(std::move(afterEachStep)), journal_(journal) {
    std::vector<OutputPath> wanted;
    for (const fs::path& target : targets) {
        wanted.emplace_back(target);
    }
    Reservations& all = reservations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        for (const std::string& key : wanted[i].keys()) {
            if (all.keys.count(key) != 0) {
                raise(ApplicationErrors::fileCreationError, targets[i].string(), __LINE__);
            }
        }
    }
    for (const OutputPath& path : wanted) {
        for (const std::string& key : path.keys()) {
            if (all.keys.insert(key).second) {
                reserved_.push_back(key);
            }
        }
    }
}

OutputWriter::~OutputWriter() {
    if (!committed_) {
        outputs_.restore();
        if (recording_) {
            OutputStep end;
            end.kind = OutputStep::Kind::end;
            end.request = request_;
            try {
                journal_->record(end);
            } catch (...) {
                // Undone already: a start that finds the request open undoes nothing more.
            }
        }
    }
    Reservations& all = reservations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    for (const std::string& key : reserved_) {
        all.keys.erase(key);
    }
}

void OutputWriter::record(const OutputStep& step) {
    journal_->record(step);
    outputs_.apply(step);
}

void OutputWriter::stepTaken() const {
    if (afterEachStep_) {
        afterEachStep_();
    }
}

OutputStep OutputWriter::placeOf(const fs::path& target, io::FileHandle& folder) {
    boost::system::error_code error;
    const fs::path resolved = fs::canonical(target.parent_path(), error);
    struct stat info {};
    if (!error) {
        folder = io::openFile(resolved, O_RDONLY | O_DIRECTORY);
    }
    if (error || folder.empty() || ::fstat(folder.fd(), &info) != 0) {
        // As the write itself answers a folder that takes no file.
        raise(ApplicationErrors::cancelledByUser, target.string(), __LINE__);
    }
    if (!recording_) {
        try {
            if (journal_ == nullptr) {
                journal_ = &OutputJournal::instance();
            }
        } catch (const std::exception&) {
            // No data folder to record in: nothing is displaced unrecorded.
            raise(ApplicationErrors::fileCreationError, target.string(), __LINE__);
        }
        request_ = journal_->newRequest();
        recording_ = true;
    }
    OutputStep place;
    place.request = request_;
    place.folder = resolved.string();
    place.folderDevice = static_cast<std::uint64_t>(info.st_dev);
    place.folderInode = static_cast<std::uint64_t>(info.st_ino);
    place.name = target.filename().string();
    return place;
}

void OutputWriter::keepEarlier(const OutputStep& place, const fs::path& target, const platform::FileIdentity& earlier) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        boost::system::error_code error;
        OutputStep keep = place;
        keep.kind = OutputStep::Kind::keep;
        keep.other = keptPrefix(place.name) + fs::unique_path("%%%%-%%%%-%%%%", error).string();
        keep.file = markOf(earlier);
        record(keep);
        stepTaken();
        Watch watch(*this, place, true);
        io::ReplaceOptions options;
        options.watch = &watch;
        options.modified = earlier.modified;
        const std::error_code kept = io::keepAs(target, target.parent_path() / keep.other, options);
        watch.rethrow();
        if (!kept) {
            stepTaken();
            return;
        }
        if (kept.value() != EEXIST) {
            break;
        }
    }
    // An earlier file that cannot be kept is not replaced.
    raise(ApplicationErrors::fileCreationError, target.string(), __LINE__);
}

std::unique_ptr<FileInfo> OutputWriter::write(const FileInfo& file, std::istream& signature,
                                              const std::string& extension) {
    const fs::path target = FileInfo::outputPath(file, extension);
    if (target.empty()) {
        return FileInfo::fromRaw(file, signature, extension);
    }
    io::FileHandle folder;
    OutputStep place = placeOf(target, folder);
    const auto earlier = platform::fileIdentityAt(folder.fd(), place.name);
    if (earlier && earlier->regular) {
        keepEarlier(place, target, *earlier);
    } else {
        OutputStep fresh = place;
        fresh.kind = OutputStep::Kind::fresh;
        record(fresh);
        stepTaken();
    }
    Watch watch(*this, place, false);
    std::unique_ptr<FileInfo> made;
    try {
        made = FileInfo::fromRaw(file, signature, extension, &watch);
    } catch (...) {
        watch.rethrow();
        throw;
    }
    stepTaken();
    return made;
}

void OutputWriter::commit() {
    if (!recording_) {
        committed_ = true;
        return;
    }
    OutputStep step;
    step.request = request_;
    step.kind = OutputStep::Kind::commit;
    record(step);
    committed_ = true;
    stepTaken();
    outputs_.release();
    stepTaken();
    step.kind = OutputStep::Kind::end;
    try {
        journal_->record(step);
    } catch (...) {
        // Committed already: a start that finds the request open only removes what is left of it.
    }
}

}  // namespace korvo::plugin::module::outputs
