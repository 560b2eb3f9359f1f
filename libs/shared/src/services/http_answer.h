#pragma once

#include <boost/utility/string_view.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// The reading of one HTTP/1.1 answer as its bytes arrive: the status line and headers, then a body delimited by
// its length, by chunks or by the end of the connection.
namespace korvo::plugin::network::internal {

class HttpAnswer {
public:
    // A body above `limit` bytes is not taken: tooLarge() turns true and reading stops there.
    explicit HttpAnswer(std::size_t limit) : limit_(limit) {}

    // Takes the next bytes of the connection; false once the answer is complete, too large or malformed, when no
    // more is needed.
    bool feed(boost::string_view bytes);
    // The connection has ended: a body that runs to the end of the connection is complete.
    void end();

    // The status line and the headers have arrived.
    bool headed() const { return headed_; }
    int status() const { return status_; }
    bool complete() const { return state_ == State::done; }
    bool tooLarge() const { return state_ == State::tooLarge; }
    // What is wrong with a malformed answer; empty when nothing is.
    const std::string& fault() const { return fault_; }
    const std::string& body() const { return body_; }

private:
    enum class State { head, sized, chunkSize, chunkData, chunkEnd, trailer, untilEnd, done, tooLarge, malformed };

    bool readHead();
    void parseHead(boost::string_view head);
    bool take(boost::string_view bytes);
    bool readChunks();
    bool failWith(const char* fault);

    std::size_t limit_;
    State state_ = State::head;
    std::string pending_;  // bytes of the head or of a chunk line not yet complete
    int status_ = 0;
    bool headed_ = false;
    std::uint64_t remaining_ = 0;  // of the sized body or of the present chunk
    std::string body_;
    std::string fault_;
};

}  // namespace korvo::plugin::network::internal
