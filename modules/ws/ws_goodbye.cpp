/*
 * Tells whether the client has sent a close frame, even while its connection is not reading. One
 * walk, read_, advances over bytes once they have left the socket, either through the connection's
 * own read or when takeAside() stores them. said() first peeks and walks a copy; a full window
 * without an answer makes it take bytes. The mutex guards this shared state, and each socket read
 * has to sit between readBegin() and readEnd().
 */
#include "ws_goodbye.h"

#include "shared/platform.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace korvo::plugin::module::internal {

void ClientGoodbye::start(const unsigned char* bytes, std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::make_unique<unsigned char[]>(pendingLimit);
    started_ = true;
    read_.feed(bytes, size);
}

std::size_t ClientGoodbye::readBegin(unsigned char* buffer, std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t count = std::min(size, aside_.size() - asideUsed_);
    if (count == 0) {
        reading_ = true;
        return 0;
    }
    // These bytes were walked when they were taken aside, so they must not go through readEnd()
    // too, or read_ would count them twice.
    std::copy_n(aside_.data() + asideUsed_, count, buffer);
    asideUsed_ += count;
    if (asideUsed_ == aside_.size()) {
        // clear() would keep the capacity, which takeAside() reserves at over 16 MiB; the swap
        // releases it.
        std::vector<unsigned char>().swap(aside_);
        asideUsed_ = 0;
    }
    return count;
}

void ClientGoodbye::readEnd(const unsigned char* bytes, std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
    if (started_) {
        read_.feed(bytes, size);
    }
}

void ClientGoodbye::closed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool ClientGoodbye::said() const noexcept {
    // Under the lock, so that no byte is counted twice: once received and once still waiting.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return true;
    }
    // A connection that reads the socket sees a close frame itself.
    if (!started_ || reading_ || read_.closing()) {
        return read_.closing();
    }
    const std::size_t size = platform::peekPending(socket_, pending_.get(), pendingLimit);
    // The peeked bytes stay in the socket and are walked for real once they are taken, so here a
    // copy of the walk goes over them.
    FrameWalk walk = read_;
    walk.feed(pending_.get(), size);
    // Fewer bytes than the window holds means that the peek reached the end of what waited, so
    // taking bytes would show nothing more.
    if (walk.closing() || walk.lost() || size < pendingLimit) {
        return walk.closing();
    }
    takeAside();
    return read_.closing();
}

void ClientGoodbye::takeAside() const {
    constexpr std::size_t piece = pendingLimit;
    try {
        aside_.erase(aside_.begin(), aside_.begin() + static_cast<std::ptrdiff_t>(asideUsed_));
        asideUsed_ = 0;
        // Reserving the whole limit first makes an allocation fail before recv() has taken any
        // bytes; the resizes below stay within that capacity.
        aside_.reserve(asideLimit);
        while (!read_.closing() && !read_.lost() && aside_.size() < asideLimit) {
            const std::size_t before = aside_.size();
            const std::size_t room = std::min(piece, asideLimit - before);
            aside_.resize(before + room);
            const ssize_t got = ::recv(socket_, aside_.data() + before, room, MSG_DONTWAIT);
            // Cut back to what really came, so that after an error or the end of the stream no
            // filler bytes pass for received data.
            aside_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            read_.feed(aside_.data() + before, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        // Nothing more is taken aside; what was stays the connection's.
    }
}

}  // namespace korvo::plugin::module::internal
