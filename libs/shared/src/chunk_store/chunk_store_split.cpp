/*
 * Measures a message as JSON and, from a size threshold up, divides its result text among several
 * messages that repeat the other fields. `splitSize` predicts the piece count and the total bytes,
 * `split` builds the pieces, and both derive the count from the JSON length through `pieceCount`.
 */
#include "shared/chunk_store.h"

#include "shared/json/binding.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace korvo::plugin {
namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The nearest cut at or before `position` that does not fall inside a UTF-8 character.
std::size_t characterBoundary(const std::string& text, std::size_t position) {
    // A UTF-8 character has at most three continuation bytes, so three steps back are enough to
    // reach its first byte.
    const std::size_t limit = position >= 3 ? position - 3 : 0;
    std::size_t cut = position;
    while (cut > limit && cut < text.size() && isContinuation(text[cut])) {
        --cut;
    }
    // Not UTF-8 after all: cut where asked rather than further back.
    return cut < text.size() && isContinuation(text[cut]) ? position : cut;
}

std::size_t pieceCount(std::size_t length) {
    return (length + ChunkStore::pieceBudget - 1) / ChunkStore::pieceBudget;
}

}  // namespace

ChunkStore::SplitSize ChunkStore::splitSize(const format::Message& message) {
    const std::size_t length = json_dto::to_json(message).size();
    if (length < splitThreshold) {
        return {length, 1, length};
    }
    format::Message rest = message;
    rest.method.result.clear();
    const std::size_t repeated = json_dto::to_json(rest).size();
    const std::size_t count = pieceCount(length);
    // The result's text is cut among the pieces; each piece also names its number and the count.
    const std::size_t numbers = 2 * std::to_string(count).size();
    // With length 100, repeated 10 and count 3 this gives 90 + 3 * (10 + 2) = 126.
    return {length, count, length - repeated + count * (repeated + numbers)};
}

std::vector<ChunkStore::MessagePtr> ChunkStore::split(const MessagePtr& message) const {
    return split(message, json_dto::to_json(*message).size());
}

std::vector<ChunkStore::MessagePtr> ChunkStore::split(const MessagePtr& message, std::size_t length) const {
    if (length < splitThreshold) {
        return {message};
    }
    const std::size_t count = pieceCount(length);
    // Taken out of the caller's message, which stays without it, so that the copies below do not
    // carry the whole text.
    const std::string result = std::move(message->method.result);
    message->method.result.clear();
    const std::size_t piece = (result.size() + count - 1) / count;

    std::vector<MessagePtr> pieces;
    pieces.reserve(count);
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        auto part = boost::make_shared<format::Message>(*message);
        part->meta.chunk = std::to_string(i);
        part->meta.chunks = std::to_string(count);
        // The last piece takes what is left; `max` keeps a cut from falling before `begin` when
        // pieces are shorter than the step back.
        const std::size_t end =
            i == count ? result.size() : std::max(begin, characterBoundary(result, std::min(i * piece, result.size())));
        part->method.result = result.substr(begin, end - begin);
        begin = end;
        pieces.push_back(std::move(part));
    }
    return pieces;
}

}  // namespace korvo::plugin
