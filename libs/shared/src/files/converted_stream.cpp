/*
 * Presents a source stream as its converted form, one block at a time. Reading calls underflow,
 * which has fill read a block, feed it to the converter and expose the result as the get area.
 * Seeking forward converts up to the target; seeking behind the current block starts the source
 * and the converter again. The converted length is known only once all of it has been converted.
 */
#include "converted_stream.h"

#include "document_io.h"
#include "shared/file_io.h"

#include <array>
#include <ios>
#include <streambuf>
#include <utility>

namespace korvo::plugin::internal {

namespace {

// Holds one converted block at a time; `delivered_` counts the converted bytes before it, so that positions and
// seeks are those of the converted document.
class ConvertingBuffer : public std::streambuf {
public:
    // start_ asks source_, since the parameter has been moved from by then; this needs source_
    // declared before start_. The source must not be null.
    ConvertingBuffer(std::unique_ptr<std::istream> source, std::unique_ptr<PieceConverter> converter)
        : source_(std::move(source)), converter_(std::move(converter)), start_(source_->tellg()) {}

protected:
    int_type underflow() override {
        while (gptr() == egptr()) {
            if (!fill()) {
                return traits_type::eof();
            }
        }
        // to_int_type keeps a byte 0xFF from looking like eof.
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        // The length is passed as a function, because finding it converts the rest and moves the
        // position.
        const auto target = inputSeekTarget(offset, direction, which, position(), [this] { return length(); });
        return target ? seekTo(*target) : invalid();
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    static pos_type invalid() { return pos_type(off_type(-1)); }

    off_type position() const { return delivered_ + (gptr() - eback()); }

    // Converts the next block; false at the end of the document.
    bool fill() {
        // The old block must be counted before its pointers are dropped, or positions would fall
        // behind.
        delivered_ += egptr() - eback();
        setg(nullptr, nullptr, nullptr);
        converted_.clear();
        // A piece may complete no output, so reading goes on until there is some or the document
        // ends.
        while (converted_.empty() && !ended_) {
            source_->read(block_.data(), static_cast<std::streamsize>(block_.size()));
            const std::streamsize got = source_->gcount();
            if (got > 0) {
                converter_->feed(boost::string_view(block_.data(), static_cast<std::size_t>(got)), converted_);
            }
            if (got < static_cast<std::streamsize>(block_.size())) {
                // A read error is never the end of the document.
                if (source_->bad()) {
                    throw std::ios_base::failure("the document could not be read");
                }
                // What finish adds is delivered as the last block; ended_ keeps a later fill from
                // reading or finishing again.
                converter_->finish(converted_);
                ended_ = true;
            }
        }
        if (converted_.empty()) {
            return false;
        }
        setg(&converted_[0], &converted_[0], &converted_[0] + converted_.size());
        return true;
    }

    // Converts the rest to learn the whole length; the position is then the end.
    off_type length() {
        while (fill()) {
        }
        return delivered_;
    }

    // With delivered_ at 100 and a block of 50 bytes, target 120 only moves the pointer, 90
    // restarts and 400 converts further. A target past the end fails and leaves the position at
    // the end.
    pos_type seekTo(off_type target) {
        if (target < 0 || (target < delivered_ && !restart())) {
            return invalid();
        }
        for (;;) {
            if (target <= delivered_ + (egptr() - eback())) {
                setg(eback(), eback() + (target - delivered_), egptr());
                return pos_type(target);
            }
            if (!fill()) {
                return invalid();
            }
        }
    }

    bool restart() {
        // Reading to the end leaves the fail flag set, and seekg would then do nothing.
        source_->clear();
        if (start_ == pos_type(off_type(-1)) || !source_->seekg(start_)) {
            return false;
        }
        converter_->reset();
        delivered_ = 0;
        ended_ = false;
        converted_.clear();
        setg(nullptr, nullptr, nullptr);
        return true;
    }

    std::unique_ptr<std::istream> source_;
    std::unique_ptr<PieceConverter> converter_;
    pos_type start_;
    std::array<char, io::copyBlockSize> block_{};
    std::string converted_;
    off_type delivered_ = 0;
    bool ended_ = false;
};

class ConvertedStream : public std::istream {
public:
    ConvertedStream(std::unique_ptr<std::istream> source, std::unique_ptr<PieceConverter> converter)
        : std::istream(nullptr), buffer_(std::move(source), std::move(converter)) {
        // The base is built before buffer_, so it starts with no buffer and its bad flag set.
        // rdbuf clears the flag, and must come before exceptions, which would throw on it at once.
        rdbuf(&buffer_);
        // Failures of the source or the converter reach the reader as themselves.
        exceptions(std::ios_base::badbit);
    }

private:
    ConvertingBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::istream> convertedStream(std::unique_ptr<std::istream> source,
                                              std::unique_ptr<PieceConverter> converter) {
    return std::make_unique<ConvertedStream>(std::move(source), std::move(converter));
}

}  // namespace korvo::plugin::internal
