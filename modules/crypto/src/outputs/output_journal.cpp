#include "output_journal.h"

#include "crypto_module/output_recovery.h"

#include "process/exception.h"
#include "shared/log_text.h"
#include "shared/path_registry.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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

const std::pair<OutputStep::Kind, const char*> kindNames[] = {
    {OutputStep::Kind::keep, "keep"},           {OutputStep::Kind::fresh, "fresh"},
    {OutputStep::Kind::temporary, "temporary"}, {OutputStep::Kind::complete, "complete"},
    {OutputStep::Kind::commit, "commit"},       {OutputStep::Kind::end, "end"},
};

std::string toLine(const OutputStep& step) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("request");
    writer.Uint64(step.request);
    writer.Key("step");
    for (const auto& [kind, name] : kindNames) {
        if (kind == step.kind) {
            writer.String(name);
        }
    }
    if (step.kind != OutputStep::Kind::commit && step.kind != OutputStep::Kind::end) {
        writer.Key("folder");
        writer.String(step.folder.c_str(), static_cast<rapidjson::SizeType>(step.folder.size()));
        writer.Key("folderDevice");
        writer.Uint64(step.folderDevice);
        writer.Key("folderInode");
        writer.Uint64(step.folderInode);
        writer.Key("name");
        writer.String(step.name.c_str(), static_cast<rapidjson::SizeType>(step.name.size()));
        writer.Key("other");
        writer.String(step.other.c_str(), static_cast<rapidjson::SizeType>(step.other.size()));
        writer.Key("device");
        writer.Uint64(step.file.device);
        writer.Key("inode");
        writer.Uint64(step.file.inode);
        writer.Key("size");
        writer.Uint64(step.file.size);
        writer.Key("modified");
        writer.Int64(step.file.modified);
        writer.Key("keptCopy");
        writer.Bool(step.keptCopy);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The value of a member of the kind asked for; false when it is missing or of another kind.
bool read(const rapidjson::Value& object, const char* key, std::uint64_t& out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsUint64()) {
        return false;
    }
    out = member->value.GetUint64();
    return true;
}

bool read(const rapidjson::Value& object, const char* key, std::int64_t& out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsInt64()) {
        return false;
    }
    out = member->value.GetInt64();
    return true;
}

bool read(const rapidjson::Value& object, const char* key, std::string& out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return false;
    }
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

bool read(const rapidjson::Value& object, const char* key, bool& out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsBool()) {
        return false;
    }
    out = member->value.GetBool();
    return true;
}

// A record as written by toLine; none for anything else.
std::optional<OutputStep> fromLine(const std::string& line) {
    rapidjson::Document document;
    document.Parse(line.c_str(), line.size());
    if (document.HasParseError() || !document.IsObject()) {
        return std::nullopt;
    }
    OutputStep step;
    std::string kind;
    if (!read(document, "request", step.request) || !read(document, "step", kind)) {
        return std::nullopt;
    }
    const auto* found = std::find_if(std::begin(kindNames), std::end(kindNames),
                                     [&kind](const auto& entry) { return kind == entry.second; });
    if (found == std::end(kindNames)) {
        return std::nullopt;
    }
    step.kind = found->first;
    if (step.kind == OutputStep::Kind::commit || step.kind == OutputStep::Kind::end) {
        return step;
    }
    if (!read(document, "folder", step.folder) || !read(document, "folderDevice", step.folderDevice) ||
        !read(document, "folderInode", step.folderInode) || !read(document, "name", step.name) ||
        !read(document, "other", step.other) || !read(document, "device", step.file.device) ||
        !read(document, "inode", step.file.inode) || !read(document, "size", step.file.size) ||
        !read(document, "modified", step.file.modified) || !read(document, "keptCopy", step.keptCopy)) {
        return std::nullopt;
    }
    return step;
}

[[noreturn]] void failJournal(const fs::path& path) {
    const ApplicationException e(ApplicationErrors::fileCreationError);
    exception::setValue(e, path.string());
    KORVO_THROW(e << exception::Path_(path.string()));
}

// The records of a journal, each request's in the order of its first one; a torn last line is none.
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
    std::vector<std::pair<std::uint64_t, RequestOutputs>> requests;
    std::size_t skipped = 0;
    for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto step = fromLine(text.substr(start, end - start));
        if (!step) {
            ++skipped;
            continue;
        }
        auto request = std::find_if(requests.begin(), requests.end(),
                                    [&step](const auto& entry) { return entry.first == step->request; });
        if (request == requests.end()) {
            requests.emplace_back(step->request, RequestOutputs());
            request = std::prev(requests.end());
        }
        if (!request->second.apply(*step)) {
            ++skipped;
        }
    }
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
    const std::string line = toLine(step);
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
