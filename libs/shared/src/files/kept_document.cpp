#include "shared/kept_document.h"

#include "document_io.h"
#include "shared/file_io.h"
#include "shared/platform.h"

#include <openssl/evp.h>

#include <boost/filesystem/path.hpp>
#include <boost/log/trivial.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <ios>
#include <streambuf>
#include <string>
#include <utility>

namespace korvo::plugin {

namespace fs = boost::filesystem;
using exception::ApplicationErrors;
using exception::ApplicationException;

namespace {

// Digested and checked a block at a time: large enough that a document costs its reading, small enough that every
// reader holds one.
constexpr std::size_t blockSize = std::size_t{1} << 20;

using Digest = std::array<unsigned char, 32>;

Digest digestOf(const char* data, std::size_t size) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size()) {
        KORVO_THROW(ApplicationException(ApplicationErrors::generalError));
    }
    return digest;
}

// A buffer for the blocks of a file of that size: a small file's is one byte longer than the file, so that a file that
// grew shows as one.
std::size_t bufferFor(std::uint64_t size) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size + 1));
}

// Reads the block from `offset` on, as much as the file gives up to the buffer's size.
std::size_t readBlock(int fd, std::vector<char>& block, std::uint64_t offset) {
    const ssize_t got = io::readAt(fd, block.data(), block.size(), offset);
    if (got < 0) {
        KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
    }
    return static_cast<std::size_t>(got);
}

}  // namespace

struct KeptDocument::State {
    std::string shownPath;  // the request's text, for messages
    fs::path path;          // where the file was found
    io::FileHandle fd;
    platform::FileIdentity identity;
    std::vector<Digest> digests;
    // A read found a block other than it was.
    mutable std::atomic<bool> changed{false};

    [[noreturn]] void fail(const char* what) const {
        BOOST_LOG_TRIVIAL(warning) << "document: " << what << ": " << shownPath;
        const std::string text = std::string("the document changed after it was shown: ") + shownPath;
        ApplicationException e(ApplicationErrors::invalidDataFormat);
        exception::setValue(e, text);
        KORVO_THROW(e << exception::Message_(text) << exception::Path_(shownPath));
    }

    // The file as it was kept, still under its path.
    const char* difference() const {
        if (changed.load()) {
            return "a block read since differed";
        }
        const std::optional<platform::FileIdentity> now = platform::fileIdentity(fd.fd());
        if (!now || *now != identity) {
            return "the file was written";
        }
        const std::optional<platform::FileIdentity> named = platform::fileIdentity(path.string());
        if (!named || named->device != identity.device || named->inode != identity.inode) {
            return "another file took its path";
        }
        return nullptr;
    }
};

namespace {

// The kept bytes a block at a time from the kept descriptor, each block checked against its digest before any of it
// is handed on; positions are those of the document.
class KeptBuffer : public std::streambuf {
public:
    explicit KeptBuffer(std::shared_ptr<const KeptDocument> document, const KeptDocument::State& state)
        : document_(std::move(document)), state_(state), block_(bufferFor(state.identity.size)) {}

protected:
    int_type underflow() override {
        if (gptr() != egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        const std::uint64_t index = loaded_ ? index_ + 1 : index_;
        const std::uint64_t skip = loaded_ ? 0 : skip_;
        if (!load(index)) {
            return traits_type::eof();
        }
        setg(block_.data(), block_.data() + skip, block_.data() + length_);
        return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        const auto seek =
            internal::inputSeekTarget(offset, direction, which, position(), [this] { return state_.identity.size; });
        if (!seek) {
            return invalid();
        }
        const off_type target = *seek;
        if (target < 0 || static_cast<std::uint64_t>(target) > state_.identity.size) {
            return invalid();
        }
        const auto at = static_cast<std::uint64_t>(target);
        if (loaded_ && at >= index_ * blockSize && at <= index_ * blockSize + length_) {
            setg(block_.data(), block_.data() + (at - index_ * blockSize), block_.data() + length_);
        } else {
            loaded_ = false;
            index_ = at / blockSize;
            skip_ = at % blockSize;
            setg(nullptr, nullptr, nullptr);
        }
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    static pos_type invalid() { return pos_type(off_type(-1)); }

    off_type position() const {
        if (!loaded_) {
            return static_cast<off_type>(index_ * blockSize + skip_);
        }
        return static_cast<off_type>(index_ * blockSize) + (gptr() - eback());
    }

    // Reads and checks the block; false past the end of the document.
    bool load(std::uint64_t index) {
        loaded_ = false;
        setg(nullptr, nullptr, nullptr);
        if (index >= state_.digests.size()) {
            index_ = index;
            skip_ = 0;
            return false;
        }
        const std::uint64_t offset = index * blockSize;
        const std::size_t expected =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, state_.identity.size - offset));
        std::size_t got = 0;
        try {
            got = readBlock(state_.fd.fd(), block_, offset);
        } catch (const ApplicationException&) {
            throw std::ios_base::failure("the document could not be read");
        }
        if (got != expected || digestOf(block_.data(), got) != state_.digests[index]) {
            state_.changed.store(true);
            state_.fail("a block differs from the one shown");
        }
        index_ = index;
        length_ = got;
        loaded_ = true;
        return true;
    }

    std::shared_ptr<const KeptDocument> document_;  // keeps the state alive
    const KeptDocument::State& state_;
    std::vector<char> block_;
    std::uint64_t index_ = 0;  // the block loaded, or the one to load next with skip_ bytes skipped
    std::size_t skip_ = 0;
    std::size_t length_ = 0;
    bool loaded_ = false;
};

class KeptStream : public std::istream {
public:
    KeptStream(std::shared_ptr<const KeptDocument> document, const KeptDocument::State& state)
        : std::istream(nullptr), buffer_(std::move(document), state) {
        rdbuf(&buffer_);
        // A changed block reaches the reader as its error.
        exceptions(std::ios_base::badbit);
    }

private:
    KeptBuffer buffer_;
};

}  // namespace

KeptDocument::KeptDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}

KeptDocument::~KeptDocument() = default;

std::shared_ptr<const KeptDocument> KeptDocument::keep(const FileInfo& record, const Stopped& stopped) {
    auto state = std::make_unique<State>();
    state->shownPath = record.path;
    state->path = FileInfo::tryPath(record.path);
    internal::OpenedFile opened = internal::openRegularFile(state->path);
    internal::requireOpened(opened.status, record.path);
    state->fd = std::move(opened.fd);
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(state->fd.fd());
    if (!identity) {
        KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
    }
    state->identity = *identity;

    std::vector<char> block(bufferFor(state->identity.size));
    std::uint64_t offset = 0;
    for (;;) {
        if (stopped && stopped()) {
            KORVO_THROW(ApplicationException(ApplicationErrors::cancelledByUser));
        }
        const std::size_t got = readBlock(state->fd.fd(), block, offset);
        if (got == 0) {
            break;
        }
        state->digests.push_back(digestOf(block.data(), got));
        offset += got;
        // The end, or a file that grows while it is read: it is not read any further.
        if (got < block.size() || offset > state->identity.size) {
            break;
        }
    }
    if (offset != state->identity.size) {
        state->fail("its size changed while it was read");
    }
    if (const char* difference = state->difference()) {
        state->fail(difference);
    }
    return std::shared_ptr<const KeptDocument>(new KeptDocument(std::move(state)));
}

std::uint64_t KeptDocument::size() const {
    return state_->identity.size;
}

std::unique_ptr<std::istream> KeptDocument::bytes() const {
    return std::make_unique<KeptStream>(shared_from_this(), *state_);
}

void KeptDocument::check() const {
    if (const char* difference = state_->difference()) {
        state_->fail(difference);
    }
}

}  // namespace korvo::plugin
