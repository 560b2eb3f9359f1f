/*
 * Collects messages that arrive in numbered chunks, one file per chunk, and rebuilds the message
 * when its last chunk comes. join stores the chunk through chunkToFile, which also feeds the
 * running digest of its file id, and messageFromChunks then checks the file count. dataFromChunks
 * splits the sorted files into runs by key: short runs and the final one become message text,
 * while documentFromChunks moves the middle of a longer run into a content file and leaves a JSON
 * record pointing to it. Each store works in its own locked folder; the digest table is shared
 * under a mutex.
 */
#include "shared/chunk_store.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/config_tools.h"
#include "shared/json/binding.h"
#include "shared/log_text.h"
#include "shared/path_registry.h"
#include "shared/tools.h"

#include "chunk_store_files.h"

#include <QCryptographicHash>

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace korvo::plugin {
namespace fs = boost::filesystem;
namespace files = chunk_files;

namespace {

// The text of the error for a negative chunk count.
constexpr char negativeCountError[] = "vector::reserve";

// The running digests of file ids, shared by every store of the deliverable.
class CheckSum {
public:
    // The digest covers the data of every chunk of the key but its first and its last.
    void feed(const std::string& key, const std::string& data) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            // The first chunk only creates the entry and its data is dropped. With chunks A, B, C
            // and D, A makes the entry, B waits in pending, C hashes B, and D hashes C. D is still
            // pending when take runs, so the digest covers B and C. Call order is taken as chunk
            // order.
            entries_.emplace(key, Entry{{}, std::make_unique<QCryptographicHash>(algorithm_)});
            return;
        }
        Entry& entry = found->second;
        if (!entry.pending.empty() && entry.digest) {
            for (std::size_t done = 0; done < entry.pending.size();) {
                // addData takes an int length, so data longer than INT_MAX is fed in several
                // steps.
                const int step = static_cast<int>(std::min<std::size_t>(entry.pending.size() - done, INT_MAX));
                entry.digest->addData(entry.pending.data() + done, step);
                done += static_cast<std::size_t>(step);
            }
        }
        entry.pending = data;
    }

    // The lower-case hex digest of the key, or empty when there is none; the entry is gone afterwards.
    std::string take(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return {};
        }
        std::string value;
        if (found->second.digest) {
            value = found->second.digest->result().toHex().toStdString();
        }
        entries_.erase(found);
        return value;
    }

    // Drops every entry whose key begins with the prefix.
    void forget(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            it = it->first.compare(0, prefix.size(), prefix) == 0 ? entries_.erase(it) : std::next(it);
        }
    }

private:
    struct Entry {
        // Data of the latest chunk, held back because only the arrival of another one shows that
        // it was not the last.
        std::string pending;
        std::unique_ptr<QCryptographicHash> digest;
    };

    const QCryptographicHash::Algorithm algorithm_ = QCryptographicHash::Md5;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

CheckSum& checksum() {
    static CheckSum table;
    return table;
}

bool isFirstChunk(const std::string& chunk) {
    return chunk.empty() || chunk == "1";
}

bool isUnchunked(const std::string& chunks) {
    return chunks.empty() || chunks == "1";
}

// These values become folder and file names in messagePath and chunkPath, so each must be a plain
// name without separators. An empty file id is accepted because chunkPath writes "data" in its
// place; an empty chunk or chunk count is refused.
void checkChunkNames(const format::Message& message) {
    files::checkName(message.id, "message id");
    files::checkName(message.meta.chunk, "chunk");
    files::checkName(message.meta.chunks, "chunks");
    if (!message.meta.id.empty()) {
        files::checkName(message.meta.id, "file id");
    }
}

// The extension of a chunk file, its dot included: the key of the run the file belongs to.
std::string runKey(const fs::path& file) {
    // chunkPath names files as chunk, chunk count and file id, so "3.7.abc" gives ".abc" and a
    // chunk without a file id gives ".data".
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A value from a request as it is printed, made safe for the log line.
template <class T>
std::string logged(const T& value) {
    std::ostringstream out;
    out << value;
    return converter::to_log_text(out.str());
}

void compareChecksums(const std::string& key, const std::string& uuid, const FileInfoEx::Hash& hash) {
    // Taking the digest also removes its entry, so a later transfer of the same file id starts
    // afresh. The outcome goes only to the log; a mismatch does not stop the record from being
    // built.
    const std::string calculated = checksum().take(key);
    if (hash.value == calculated) {
        BOOST_LOG_TRIVIAL(info) << "chunk store: checksums for uuid: " << logged(uuid) << " equal"
                                << ", value: " << logged(hash.value) << ", algorithm: " << logged(hash.algorithm);
    } else {
        BOOST_LOG_TRIVIAL(warning) << "chunk store: checksums for uuid: " << logged(uuid) << " not equal"
                                   << ", expected: " << logged(hash.value) << ", calculated: " << calculated
                                   << ", algorithm: " << logged(hash.algorithm);
    }
}

// Runs of neighbouring chunk files with the same key, as [begin, end) ranges.
std::vector<ChunkStore::Run> chunkRuns(const std::vector<fs::path>& paths) {
    std::vector<ChunkStore::Run> runs;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The paths must already be in chunk order, since only neighbours are compared. Keys
        // .data, .f, .f, .f, .f, .data give the ranges [0,1), [1,5) and [5,6).
        if (runs.empty() || runKey(paths[i]) != runKey(paths[runs.back().first])) {
            runs.emplace_back(i, i);
        }
        runs.back().second = i + 1;
    }
    return runs;
}

// Writes the content chunks of a document group, those between its head and tail, into its content file.
void writeContent(const fs::path& content, bool base64, const std::vector<fs::path>& paths, ChunkStore::Run run,
                  const std::string& uuid) {
    files::makeFolder(content.parent_path());
    files::ContentFile file(content, base64);
    try {
        // For the run [1,5) this appends paths 2 and 3; paths 1 and 4 are the head and tail that
        // documentFromChunks reads.
        for (std::size_t i = run.first + 1; i + 1 < run.second; ++i) {
            file.append(paths[i]);
        }
        // Closing runs the decoder's final step and reports write failures, so it belongs inside
        // the try with the appends.
        file.close();
    } catch (const base64::DecodeError& e) {
        // The record's content is no base64, as the file record answers for inline content.
        BOOST_LOG_TRIVIAL(warning) << "chunk store: content of " << logged(uuid)
                                   << " is no base64: " << base64::reason(e);
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::invalidDataFormat));
    }
}

}  // namespace

ChunkStore::ChunkStore() : ChunkStore(rootPath(), requiredFreeSpace) {
    // The delegated constructor has pointed the free space check at the root; the default store
    // measures the temporary folder instead.
    freeSpacePath_ = PathRegistry::tempDir();
}

ChunkStore::ChunkStore(const Path& root, std::uint64_t freeSpaceNeeded)
    : root_(root), freeSpacePath_(root), freeSpaceNeeded_(freeSpaceNeeded) {
    // The root must exist before it is swept or given a folder. The lock is kept for the life of
    // the store, because the sweep of another store removes any folder it can lock itself.
    files::prepareRoot(root_);
    files::sweep(root_);
    auto folder = files::makeLockedFolder(root_);
    storePath_ = std::move(folder.first);
    lock_ = std::move(folder.second);
}

ChunkStore::~ChunkStore() {
    files::remove(storePath_, root_);
    try {
        // An empty file id gives the bare prefix of this store, so the digests of other stores
        // stay.
        checksum().forget(checksumKey({}));
    } catch (...) {
        // nothing to report from a destructor; the entries only cost memory
    }
}

ChunkStore::Path ChunkStore::rootPath() {
    // Worked out once per process: the category current at the first call decides the root for
    // later calls too.
    static const Path root = [] {
        Path path = PathRegistry::tempDir() / tools::tryCurrentCategory();
        BOOST_LOG_TRIVIAL(info) << "chunk store: root  " << path.string();
        return path;
    }();
    return root;
}

ChunkStore::Path ChunkStore::messagePath(const MessagePtr& message) const {
    files::checkName(message->id, "message id");
    return storePath_ / message->id;
}

// Only the part of the name after the last slash or backslash is used, and it must be a valid file
// name. A group above 0 adds a numbered subfolder, so documents of one message with equal names do
// not overwrite each other: "a/b.pdf" in group 2 ends as 2/b.pdf in the message folder.
ChunkStore::Path ChunkStore::fileInfoPath(const MessagePtr& message, boost::string_view name, std::size_t group) const {
    const std::string base = files::baseName(name);
    Path folder = messagePath(message);
    if (group > 0) {
        folder /= std::to_string(group);
    }
    return folder / base;
}

ChunkStore::Path ChunkStore::fileInfoPath(const MessagePtr& message, const FileInfo& fileInfo) const {
    return fileInfoPath(message, fileInfo.name.empty() ? fileInfo.path : fileInfo.name);
}

ChunkStore::Path ChunkStore::chunkPath(const MessagePtr& message) const {
    checkChunkNames(*message);
    const auto& meta = message->meta;
    return messagePath(message) / (meta.chunk + "." + meta.chunks + "." + (meta.id.empty() ? "data" : meta.id));
}

std::vector<ChunkStore::Path> ChunkStore::chunkPaths(const MessagePtr& message) const {
    const int count = std::stoi(message->meta.chunks);
    if (count < 0) {
        // A negative count answers as the standard library's own reservation failure, whose text replies carry.
        throw std::length_error(negativeCountError);
    }
    std::vector<Path> paths;
    // The count comes from the message, so the reservation is capped; a larger set still fits, as
    // the vector grows.
    paths.reserve(static_cast<std::size_t>(std::min(count, 4096)));
    for (fs::directory_iterator it(messagePath(message)), end; it != end; ++it) {
        // Group subfolders with content files lie in the same folder and must not count as chunks;
        // symbolic links are left out as well.
        if (it->symlink_status().type() == fs::regular_file) {
            paths.push_back(it->path());
        }
    }
    // Sorting goes by the leading number, so chunk 10 follows chunk 9, which plain text order
    // would reverse.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const Path& a, const Path& b) { return files::index(a) < files::index(b); });
    return paths;
}

ChunkStore::MessagePtr ChunkStore::join(const MessagePtr& message) const {
    if (isUnchunked(message->meta.chunks)) {
        return message;
    }
    checkChunkNames(*message);
    const Path folder = messagePath(message);
    if (isFirstChunk(message->meta.chunk)) {
        if (!tools::enableDiskFreeSpace(freeSpacePath_, freeSpaceNeeded_)) {
            clear(message);
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::notEnoughDiskSpace));
        }
        BOOST_LOG_TRIVIAL(warning) << "chunk store: create catalog for chunks: " << logged(folder);
    }
    // Set before the folders are made, so clear can remove this message's folder even when a later
    // step throws.
    holdsMessages_ = true;
    // makeFolder creates a single level and accepts an existing folder, so the parent has to come
    // first.
    files::makeFolder(storePath_);
    files::makeFolder(folder);
    chunkToFile(message);
    return messageFromChunks(message);
}

void ChunkStore::chunkToFile(const MessagePtr& message) const {
    const Path path = chunkPath(message);
    const std::string& data = message->method.data;
    // A text that holds no byte before its first "=" ("", "==") is kept as received, as the store always kept it;
    // any other is read whole.
    const bool decoding =
        message->meta.content.transferEncoding == constant::encoding_base64 && !data.empty() && data.front() != '=';
    const std::string decoded = decoding ? base64::decodeWhole(data) : std::string();
    const std::string& bytes = decoding ? decoded : data;
    files::writeFile(path, bytes);
    BOOST_LOG_TRIVIAL(info) << "chunk store: write chunk id: " << logged(std::quoted(message->id))
                            << ", file: " << logged(std::quoted(path.filename().string()))
                            << ", size: " << bytes.size();
    // The digest gets the data as received, before any base64 decoding, unlike the file.
    if (!message->meta.id.empty()) {
        checksum().feed(checksumKey(message->meta.id), data);
    }
}

ChunkStore::MessagePtr ChunkStore::messageFromChunks(const MessagePtr& message) const {
    auto& meta = message->meta;
    // Null tells the caller that more chunks are to come; only the chunk whose number equals the
    // count starts the assembly.
    if (meta.chunk != meta.chunks) {
        return nullptr;
    }
    const int count = std::stoi(meta.chunks);
    const auto paths = chunkPaths(message);
    BOOST_LOG_TRIVIAL(info) << "chunk store: got last chunk: " << logged(meta.chunk)
                            << ", real chunks count: " << paths.size();
    // The count is not negative here, since chunkPaths throws for that. A chunk sent again under
    // the same name overwrites its file and is counted once.
    if (static_cast<std::size_t>(count) != paths.size()) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::fileCreationError));
    }
    message->method.data = dataFromChunks(message);
    // Cleared only after dataFromChunks has read the count; from here on join treats the message
    // as unchunked.
    meta.chunk.clear();
    meta.chunks.clear();
    return message;
}

std::string ChunkStore::dataFromChunks(const MessagePtr& message) const {
    const int count = std::stoi(message->meta.chunks);
    const auto paths = chunkPaths(message);
    if (count < 0 || static_cast<std::size_t>(count) != paths.size()) {
        return {};
    }
    const std::vector<Run> runs = chunkRuns(paths);
    std::string output;
    std::size_t group = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto [begin, end] = runs[r];
        // A run of one or two files has nothing between head and tail, and the last run closes the
        // message, so these are copied as text. Only the other runs get a group number, counted
        // from 1.
        if (r + 1 == runs.size() || end - begin <= 2) {
            for (std::size_t i = begin; i < end; ++i) {
                files::appendFile(paths[i], output);
            }
        } else {
            output += documentFromChunks(message, paths, runs[r], ++group);
        }
    }
    return output;
}

// A document group: its head and tail chunks form the record, the chunks between hold its content.
std::string ChunkStore::documentFromChunks(const MessagePtr& message, const std::vector<Path>& paths, Run run,
                                           std::size_t group) const {
    std::string text;
    files::appendFile(paths[run.first], text);
    files::appendFile(paths[run.second - 1], text);
    // The comma that separates this record from the one before it would break parsing, so it is
    // blanked here and put back in front of the result.
    const bool comma = !text.empty() && text.front() == ',';
    if (comma) {
        text.front() = ' ';
    }
    auto record = json_dto::from_json<FileInfoEx>(text);
    const bool base64 = record.contentEncoding == constant::encoding_base64;
    // Marks the content as kept in the file at record.path; the received encoding is saved first,
    // because writeContent needs it to decide on decoding.
    record.contentEncoding = constant::encoding_temp;
    const std::string key = runKey(paths[run.first]);
    const std::string uuid = key.empty() ? key : key.substr(1);
    const Path content = fileInfoPath(message, record.name.empty() ? uuid : record.name, group);
    record.path = content.string();
    if (!record.hash.value.empty()) {
        compareChecksums(checksumKey(uuid), uuid, record.hash);
    }
    writeContent(content, base64, paths, run, uuid);
    return (comma ? "," : "") + json_dto::to_json(record);
}

void ChunkStore::clear(const MessagePtr& message) const {
    // A null message or an invalid id is ignored instead of raising an error, and nothing is
    // removed before join has stored a chunk.
    if (holdsMessages_ && message && files::validName(message->id)) {
        files::remove(storePath_ / message->id, root_);
    }
}

void ChunkStore::clear() const {
    boost::system::error_code error;
    // The entries are listed first because remove moves them out of the folder, which would
    // disturb a running iteration. The store folder itself stays, with its lock.
    std::vector<Path> entries;
    for (fs::directory_iterator it(storePath_, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        files::remove(entry, root_);
    }
}

void ChunkStore::awaitRemovals() {
    // Waits for the removals of the whole process, not just those of one store.
    files::awaitRemovals();
}

std::string ChunkStore::checksumKey(boost::string_view fileId) const {
    // Store folder names hold no '/', so a store's keys share a prefix that no other store's key has.
    std::string key = storePath_.filename().string();
    key += '/';
    key.append(fileId.data(), fileId.size());
    return key;
}

}  // namespace korvo::plugin
