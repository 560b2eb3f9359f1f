/*
 * Parses an HTTP/1.x answer incrementally, however its bytes are split between calls. feed()
 * appends to pending_ and runs a state machine that consumes from its front: the head chooses how
 * the body is delimited, and take() or readChunks() then moves body bytes to body_. The steps
 * return true when another may follow at once and false when they need more bytes or have failed.
 * end() must be called when the connection closes, since a body without a length is complete only
 * then. The states done, tooLarge and malformed are final.
 */
#include "http_answer.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cctype>
#include <limits>

namespace korvo::plugin::network::internal {

namespace {

// Larger heads, and chunk lines of more than a few bytes, come from no time-stamp authority.
constexpr std::size_t maxHead = 65536;
constexpr std::size_t maxChunkLine = 1024;
constexpr boost::string_view lineEnd = "\r\n";

// A decimal or hexadecimal count without sign or blanks; false when the text is none or it overflows.
bool parseCount(boost::string_view text, unsigned base, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        // Either letter case works: 'C' is lowered to 'c' and gives 12. In base 10 a letter yields
        // -1 and is refused.
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        // Tests before multiplying, so value never wraps. In base 16, fifteen F digits followed by
        // another F just reach the 64-bit maximum; one more digit is refused.
        if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base) {
            return false;
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    return true;
}

}  // namespace

bool HttpAnswer::feed(boost::string_view bytes) {
    pending_.append(bytes.data(), bytes.size());
    bool progress = true;
    // One block may hold the head, several chunks and the trailer, so steps repeat until one can
    // go no further.
    while (progress) {
        switch (state_) {
            case State::head:
                progress = readHead();
                break;
            case State::sized:
                progress = take(pending_);
                break;
            // No byte count can finish this body, so the loop stops after one take and waits for
            // more bytes or end().
            case State::untilEnd:
                take(pending_);
                progress = false;
                break;
            case State::chunkSize:
            case State::chunkData:
            case State::chunkEnd:
            case State::trailer:
                progress = readChunks();
                break;
            case State::done:
            case State::tooLarge:
            case State::malformed:
                progress = false;
                break;
        }
    }
    return state_ != State::done && state_ != State::tooLarge && state_ != State::malformed;
}

// Closing early is a fault in the other unfinished states, but an answer already in a final state
// keeps its result.
void HttpAnswer::end() {
    if (state_ == State::untilEnd) {
        state_ = State::done;
    } else if (state_ != State::done && state_ != State::tooLarge && state_ != State::malformed) {
        failWith("the connection closed before the answer was complete");
    }
}

bool HttpAnswer::readHead() {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Both outcomes are false: either more bytes are awaited, or failWith() has made the state
        // final.
        return pending_.size() > maxHead && failWith("the answer's head is too long");
    }
    const std::string head = pending_.substr(0, end);
    // Drops the head and its blank line, leaving the first body bytes, or the next head after an
    // interim answer, at the front.
    pending_.erase(0, end + 4);
    parseHead(head);
    return true;
}

void HttpAnswer::parseHead(boost::string_view head) {
    const std::size_t firstEnd = head.find(lineEnd);
    const boost::string_view statusLine = head.substr(0, firstEnd);
    std::uint64_t status = 0;
    // In "HTTP/1.1 200" the space is at index 8 and the code at 9 to 11, hence the minimum of 12
    // characters. A missing reason phrase is accepted.
    if (!boost::starts_with(statusLine, "HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
        !parseCount(statusLine.substr(9, 3), 10, status)) {
        failWith("the answer has no HTTP status line");
        return;
    }
    status_ = static_cast<int>(status);
    // headed_ stays false here, so callers do not mistake an interim status for the final one.
    if (status_ >= 100 && status_ < 200) {
        // An interim answer: the real one follows.
        state_ = State::head;
        return;
    }
    headed_ = true;
    bool chunked = false;
    bool sized = false;
    std::uint64_t length = 0;
    boost::string_view rest = firstEnd == boost::string_view::npos ? boost::string_view() : head.substr(firstEnd + 2);
    while (!rest.empty()) {
        const std::size_t lineLength = rest.find(lineEnd);
        const boost::string_view line = rest.substr(0, lineLength);
        rest = lineLength == boost::string_view::npos ? boost::string_view() : rest.substr(lineLength + 2);
        const std::size_t colon = line.find(':');
        if (colon == boost::string_view::npos) {
            continue;
        }
        const std::string name(line.substr(0, colon));
        const std::string value = boost::algorithm::trim_copy(std::string(line.substr(colon + 1)));
        if (boost::iequals(name, "Transfer-Encoding")) {
            chunked = boost::icontains(value, "chunked");
        } else if (boost::iequals(name, "Content-Length")) {
            sized = true;
            if (!parseCount(value, 10, length)) {
                failWith("the answer's Content-Length is no number");
                return;
            }
        }
    }
    // The order matters: these statuses carry no body whatever their headers say, and chunked
    // coding overrides a Content-Length.
    if (status_ == 204 || status_ == 304) {
        state_ = State::done;
    } else if (chunked) {
        state_ = State::chunkSize;
    } else if (sized) {
        remaining_ = length;
        // A declared length above the limit is refused before any body byte is stored; zero
        // finishes at once, as no further bytes would arrive to do so.
        state_ = length > limit_ ? State::tooLarge : length == 0 ? State::done : State::sized;
    } else {
        state_ = State::untilEnd;
    }
}

// Takes what the body still lacks of the pending bytes: all of a body that runs to the end of the connection.
bool HttpAnswer::take(boost::string_view bytes) {
    const bool bounded = state_ != State::untilEnd;
    const std::size_t count =
        bounded ? static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size())) : bytes.size();
    // The limit covers the whole body, so many small chunks cannot add up past it.
    if (body_.size() + count > limit_) {
        state_ = State::tooLarge;
        return false;
    }
    body_.append(bytes.data(), count);
    // bytes is a view of pending_ itself, so erasing must wait until the append has copied from
    // it.
    pending_.erase(0, count);
    if (bounded) {
        remaining_ -= count;
        if (remaining_ == 0) {
            // remaining_ counts the present chunk or the whole sized body; a finished chunk must
            // still be followed by its line end.
            state_ = state_ == State::chunkData ? State::chunkEnd : State::done;
            return true;
        }
    }
    return false;
}

bool HttpAnswer::readChunks() {
    if (state_ == State::chunkData) {
        return take(pending_);
    }
    if (state_ == State::chunkEnd) {
        // The CR and LF may arrive in separate blocks, so nothing is judged until both are here.
        if (pending_.size() < 2) {
            return false;
        }
        if (pending_.compare(0, 2, "\r\n") != 0) {
            return failWith("a chunk does not end where its size says");
        }
        pending_.erase(0, 2);
        state_ = State::chunkSize;
        return true;
    }
    const std::size_t end = pending_.find("\r\n");
    if (end == std::string::npos) {
        return pending_.size() > maxChunkLine && failWith("a chunk line is too long");
    }
    const std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    if (state_ == State::trailer) {
        // Trailer fields are skipped; an empty line ends the answer.
        if (line.empty()) {
            state_ = State::done;
        }
        return true;
    }
    std::uint64_t size = 0;
    // Extensions after a semicolon are ignored: "1A;name=x" gives "1A", which is 26 bytes.
    if (!parseCount(boost::algorithm::trim_copy(line.substr(0, line.find(';'))), 16, size)) {
        return failWith("a chunk size is no number");
    }
    remaining_ = size;
    // A zero size marks the last chunk, so trailer lines follow instead of data.
    state_ = size == 0 ? State::trailer : State::chunkData;
    return true;
}

// Returns false so that a step can report the fault and stop the loop in one expression.
bool HttpAnswer::failWith(const char* fault) {
    fault_ = fault;
    state_ = State::malformed;
    return false;
}

}  // namespace korvo::plugin::network::internal
