#pragma once

#include "shared/file_info.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <vector>

namespace korvo::plugin {

// A document file kept as it was when it was read through once: opened once and held open, with what told the file
// apart then (device, inode, size, the times of its last changes) and a digest of each block of what was read. Later
// reads come from that descriptor, never from the path, and hand on only blocks equal to those read then: whoever
// shows the document and whoever signs it later read the same bytes, or the reading fails. A document changed since
// (rewritten in place, even with its time set back, or replaced under its path: renamed over, a link moved) fails
// with ApplicationException 20022. A large document is never held in memory, only a block per reader. Its reads may
// run on several threads at once.
class KeptDocument : public std::enable_shared_from_this<KeptDocument> {
public:
    // Answers true when the reading is no longer wanted.
    using Stopped = std::function<bool()>;

    // Opens the file of a record given by path and reads it through once, on the caller's thread. Raises what
    // FileInfo::toRaw raises for a file that is missing, not a regular file or unreadable, 20022 naming the document
    // when the process has no descriptor left for it ("too many documents open at once") or when the file changes or
    // is replaced while it is read, and 20003 once `stopped` answers true.
    static std::shared_ptr<const KeptDocument> keep(const FileInfo& record, const Stopped& stopped = {});

    ~KeptDocument();
    KeptDocument(const KeptDocument&) = delete;
    KeptDocument& operator=(const KeptDocument&) = delete;

    std::uint64_t size() const;
    // The kept bytes from their start; the stream can be sought. A block that is not as it was read fails the read
    // with 20022, thrown from the stream.
    std::unique_ptr<std::istream> bytes() const;
    // Raises 20022 unless the path still names the kept file, the file is as it was kept and no read since found a
    // block changed.
    void check() const;

    struct State;

private:
    explicit KeptDocument(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

// The kept documents of a request's files, in the request's order; null for a document given inline.
using KeptDocuments = std::vector<std::shared_ptr<const KeptDocument>>;

}  // namespace korvo::plugin
