#include "output_writer.h"

#include "output_path.h"

#include "process/exception.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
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

}  // namespace

// Records the temporary file of a signature before it is made, as it is made and once it is complete, each before the
// write goes on; the temporary file is made in the output's held folder and left complete for the commit.
class OutputWriter::Watch : public io::ReplaceWatch {
public:
    Watch(OutputWriter& writer, const OutputStep& place, int folder)
        : writer_(writer), place_(place), folder_(folder) {}

    int folder() const override { return folder_; }
    bool naming(const fs::path& temporary) override { return take(OutputStep::Kind::named, temporary, std::nullopt); }
    bool created(const fs::path& temporary, int fd) override {
        return take(OutputStep::Kind::temporary, temporary, platform::fileIdentity(fd));
    }
    bool complete(const fs::path& temporary, int fd) override {
        return take(OutputStep::Kind::complete, temporary, platform::fileIdentity(fd));
    }
    bool renames() const override { return false; }

    // Throws what stopped the write, when the watch did.
    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    bool take(OutputStep::Kind kind, const fs::path& temporary, const std::optional<platform::FileIdentity>& file) {
        try {
            if (kind != OutputStep::Kind::named && !file) {
                raise(ApplicationErrors::fileCreationError, temporary.string(), __LINE__);
            }
            OutputStep step = place_;
            step.kind = kind;
            step.other = temporary.filename().string();
            if (file) {
                step.file = markOf(*file);
            }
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
    int folder_;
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
        outputs_.discard([this](const OutputPlace& output) { return folderOf(output); });
        if (recording_) {
            OutputStep end;
            end.kind = OutputStep::Kind::end;
            end.request = request_;
            try {
                journal_->record(end);
            } catch (...) {
                // Undone already: a start that finds the request open finds nothing of it left.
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

int OutputWriter::heldFolder(const OutputPlace& output) const {
    for (const HeldFolder& folder : folders_) {
        if (folder.device == output.folderDevice && folder.inode == output.folderInode) {
            return folder.fd.fd();
        }
    }
    return -1;
}

io::FileHandle OutputWriter::folderOf(const OutputPlace& output) const {
    const int held = heldFolder(output);
    return io::FileHandle(held < 0 ? -1 : ::fcntl(held, F_DUPFD_CLOEXEC, 0));
}

OutputStep OutputWriter::placeOf(const fs::path& target) {
    boost::system::error_code error;
    const fs::path resolved = fs::canonical(target.parent_path(), error);
    io::FileHandle folder;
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
            // No data folder to record in: nothing is written unrecorded.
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
    if (heldFolder(place) < 0) {
        folders_.push_back({place.folderDevice, place.folderInode, std::move(folder)});
    }
    return place;
}

std::unique_ptr<FileInfo> OutputWriter::write(const FileInfo& file, std::istream& signature,
                                              const std::string& extension) {
    const fs::path target = FileInfo::outputPath(file, extension);
    if (target.empty()) {
        return FileInfo::fromRaw(file, signature, extension);
    }
    const OutputStep place = placeOf(target);
    Watch watch(*this, place, heldFolder(place));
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
    const auto folders = [this](const OutputPlace& output) { return folderOf(output); };
    const std::vector<std::string> unplaced = outputs_.place(folders, [this](const std::string&) { stepTaken(); });
    // What could not take its place is no output of the request: its temporary file goes.
    outputs_.discard(folders);
    step.kind = OutputStep::Kind::end;
    try {
        journal_->record(step);
    } catch (...) {
        // Committed already: a start that finds the request open finds its signatures in place.
    }
    if (!unplaced.empty()) {
        raise(ApplicationErrors::fileCreationError, unplaced.front(), __LINE__);
    }
}

}  // namespace korvo::plugin::module::outputs
