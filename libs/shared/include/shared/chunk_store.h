#pragma once

#include "shared/file_info.h"
#include "shared/file_io.h"
#include "shared/message.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin {

// Joins chunked requests through files in the chunk catalogue and cuts large replies into numbered pieces.
//
// Every store keeps its transfers in a folder of its own under the catalogue root, locked while the store lives,
// so building, destroying or clearing one store never touches another store's transfers. Content files of
// embedded documents go to one folder per document group inside the message folder.
class ChunkStore {
public:
    using MessagePtr = boost::shared_ptr<format::Message>;
    using Path = boost::filesystem::path;
    // Chunk files [first, second) of a message's ordered list.
    using Run = std::pair<std::size_t, std::size_t>;

    // More than this much free space must be left on the volume when a transfer starts (3 GiB).
    static constexpr std::uint64_t requiredFreeSpace = 3221225472ULL;
    // Replies whose JSON text reaches this many bytes are cut into pieces.
    static constexpr std::size_t splitThreshold = 1048576;
    // The JSON budget of one piece; the rest of a megabyte is left for the repeated fields.
    static constexpr std::size_t pieceBudget = splitThreshold - 1024;

    // A store under rootPath(); free space is asked of PathRegistry::tempDir().
    ChunkStore();
    // A store under the given root, which also serves for the free-space question.
    explicit ChunkStore(const Path& root, std::uint64_t freeSpaceNeeded = requiredFreeSpace);
    // Removes this store's transfers in the background; never throws.
    ~ChunkStore();

    ChunkStore(const ChunkStore&) = delete;
    ChunkStore& operator=(const ChunkStore&) = delete;

    // The catalogue root of this deliverable: the temporary folder joined with the current category.
    static Path rootPath();

    // The root this store lives under and the store's own folder in it.
    const Path& root() const { return root_; }
    const Path& storePath() const { return storePath_; }

    // The folder of the message's chunks: the store folder joined with the message id.
    Path messagePath(const MessagePtr& message) const;
    // Where a document of that name is kept: the base name of `name` in the message folder, or, for a group
    // number above 0, in that group's folder inside it.
    Path fileInfoPath(const MessagePtr& message, boost::string_view name, std::size_t group = 0) const;
    // The same for a record: its name, or its path when the name is empty.
    Path fileInfoPath(const MessagePtr& message, const FileInfo& fileInfo) const;
    // The file of this chunk: "<chunk>.<chunks>.<file id or data>" in the message folder.
    Path chunkPath(const MessagePtr& message) const;
    // The chunk files of the message folder, ordered by the number their names begin with.
    std::vector<Path> chunkPaths(const MessagePtr& message) const;

    // Stores one chunk; returns the whole message once its last chunk is in, the message itself when it is not
    // chunked, and null while chunks are outstanding.
    MessagePtr join(const MessagePtr& message) const;
    // Writes one chunk file and feeds the running digest of the chunk's file id.
    void chunkToFile(const MessagePtr& message) const;
    // After the last chunk: the message with the joined method data; null for any other chunk.
    MessagePtr messageFromChunks(const MessagePtr& message) const;
    // The joined method data; document groups are written to content files and named by path in it.
    std::string dataFromChunks(const MessagePtr& message) const;

    // The pieces of a reply in sending order: the reply itself when its JSON text is below splitThreshold.
    std::vector<MessagePtr> split(const MessagePtr& message) const;
    // The same for a reply whose JSON text is known to be `length` bytes long.
    std::vector<MessagePtr> split(const MessagePtr& message, std::size_t length) const;

    // What split() sends for a message: the length of its own JSON text, how many pieces, and their JSON bytes
    // together (at most that many). Every piece repeats the fields other than the result, so these count once per
    // piece.
    struct SplitSize {
        std::size_t length = 0;
        std::size_t pieces = 1;
        std::size_t bytes = 0;
    };
    static SplitSize splitSize(const format::Message& message);

    // Removes the message's folder in the background.
    void clear(const MessagePtr& message) const;
    // Removes every transfer of this store in the background.
    void clear() const;
    // Waits until every removal that any store began in the background has finished.
    static void awaitRemovals();

private:
    std::string checksumKey(boost::string_view fileId) const;
    // The record of one document group, its content written to its file; `group` numbers its folder.
    std::string documentFromChunks(const MessagePtr& message, const std::vector<Path>& paths, Run run,
                                   std::size_t group) const;

    Path root_;
    Path freeSpacePath_;
    std::uint64_t freeSpaceNeeded_;
    Path storePath_;
    io::FileHandle lock_;  // held open for the life of the store: the folder's lock
    // Set once a chunk has made a message folder: until then clearing a message has nothing to look at, which
    // spares every unchunked request a look at the disk.
    mutable std::atomic<bool> holdsMessages_{false};
};

}  // namespace korvo::plugin
