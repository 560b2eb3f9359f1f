#pragma once

#include <algorithm>
#include <cstddef>
#include <istream>
#include <vector>

namespace korvo::plugin::wincrypt::internal {

// Hands a stream to the library in blocks of 4096 bytes, exactly as reads of 4096 bytes would, while reading the
// stream itself in blocks of 64 KiB: a document of 100 MB costs 1,600 reads instead of 25,600.
class BlockReader {
public:
    static constexpr std::size_t blockSize = 4096;

    explicit BlockReader(std::istream& in) : in_(in), buffer_(readSize), data_(buffer_.data()), done_(!in.good()) {}

    // The next block, as one read of up to 4096 bytes would give it; false, with an empty block, once a read came
    // up short (the end of the data) or the stream was not good to begin with. A read error leaves bad() set.
    bool next() {
        size_ = 0;
        if (done_ || (position_ == end_ && !refill())) {
            return false;
        }
        data_ = buffer_.data() + position_;
        size_ = std::min(blockSize, end_ - position_);
        position_ += size_;
        done_ = size_ < blockSize;
        return true;
    }

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The block just given was short: the data ended with it.
    bool ended() const { return done_; }
    // Nothing follows the block just given. Looks ahead in the stream, never in the buffer that holds the block.
    bool atEnd() {
        if (done_ || position_ < end_) {
            return done_;
        }
        if (sourceEnded_) {
            return true;
        }
        const bool ended = in_.peek() == std::istream::traits_type::eof();
        bad_ = in_.bad();
        return ended;
    }
    bool bad() const { return bad_; }

private:
    static constexpr std::size_t readSize = 65536;

    // False on a read error.
    bool refill() {
        position_ = 0;
        end_ = 0;
        if (!sourceEnded_) {
            in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            if (in_.bad()) {
                bad_ = true;
                done_ = true;
                return false;
            }
            end_ = static_cast<std::size_t>(in_.gcount());
            sourceEnded_ = end_ < buffer_.size();
        }
        return true;
    }

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    const char* data_;
    std::size_t size_ = 0;
    bool sourceEnded_ = false;
    bool done_;
    bool bad_ = false;
};

}  // namespace korvo::plugin::wincrypt::internal
