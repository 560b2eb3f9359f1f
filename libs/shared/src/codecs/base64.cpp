/*
 * Turns bytes into base64 and back, for strings, for streams and for text that arrives in pieces.
 * Encoding and decoding run on tables built at compile time, with fast loops for whole groups and
 * slower code for the ends. `detail::Decoder` carries an unfinished group from one piece to the
 * next; `decode` and `PieceDecoder` feed it the text before the first "=", and `WholeDecoder`
 * checks blanks, padding and length before it passes text to a `PieceDecoder`. A text fed in
 * pieces has to be closed with `finish`, which writes the last bytes and readies the decoder for
 * another text. Decoding failures leave as `DecodeError` with the cause nested inside, which
 * `reason` reads back.
 */
#include "shared/base64.h"

#include "process/exception.h"
#include "shared/platform.h"
#include "shared/stream_filter.h"

#include <boost/assert/source_location.hpp>
#include <boost/core/ref.hpp>
#include <boost/endian/conversion.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace korvo::plugin::base64 {

DecodeError::DecodeError() : std::system_error(std::make_error_code(std::errc::illegal_byte_sequence)) {}

namespace {

namespace io = boost::iostreams;
using iostream::filter::Counter;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t streamBlock = 4096;  // characters per step of the stream encoder
constexpr std::size_t probeBlock = 100;

// Two output characters for every 12-bit value, so one lookup serves half of a 3-byte group.
struct PairTable {
    // Value 0x041 holds the sextets 1 and 1, so the entries 130 and 131 are both 'B'.
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (std::size_t v = 0; v < 4096; ++v) {
            chars[2 * v] = alphabet[v >> 6];
            chars[2 * v + 1] = alphabet[v & 0x3F];
        }
    }
};
constexpr PairTable pairs;

// Sextet values shifted into place for each position of a group of four; anything outside the alphabet sets
// bits above the 24 data bits.
constexpr std::uint32_t invalidMark = 0x01000000;
struct DecodeTables {
    // One table per position, so a group is decoded by OR-ing four lookups: "TWFu" has the sextets
    // 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
    // Plain sextet for the one-character path; 0xFF marks a character outside the alphabet.
    std::array<std::uint8_t, 256> value{};
    constexpr DecodeTables() {
        // Everything starts out invalid, and the second loop then opens the 64 alphabet
        // characters.
        for (std::size_t c = 0; c < 256; ++c) {
            value[c] = 0xFF;
            for (auto& table : shifted) {
                table[c] = invalidMark;
            }
        }
        for (std::uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(alphabet[v]);
            value[c] = static_cast<std::uint8_t>(v);
            shifted[0][c] = v << 18;
            shifted[1][c] = v << 12;
            shifted[2][c] = v << 6;
            shifted[3][c] = v;
        }
    }
};
constexpr DecodeTables decoding;

// Characters the probe accepts: the alphabet and line breaks; "=" is not among them.
struct ProbeSet {
    std::array<bool, 256> accepted{};
    constexpr ProbeSet() {
        for (std::size_t v = 0; v < 64; ++v) {
            accepted[static_cast<unsigned char>(alphabet[v])] = true;
        }
        accepted['\n'] = true;
        accepted['\r'] = true;
    }
};
constexpr ProbeSet validCharSet;

// True for zero characters, so callers check the minimum length themselves. The cast keeps a
// negative `char` from becoming a negative index.
bool accepted(const char* s, std::size_t n) {
    return std::all_of(s, s + n, [](char c) { return validCharSet.accepted[static_cast<unsigned char>(c)]; });
}

// Rounds up to whole groups: 3 bytes take 4 characters, 4 bytes take 8, none take 0.
std::size_t encodedSize(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Reserves room for a result; a large one is first marked for huge pages, since faulting in fresh memory page by
// page costs more than the coding itself.
void reserveResult(std::string& result, std::size_t size) {
    constexpr std::size_t largeResult = std::size_t{4} << 20;
    // The reservation comes first so that the advice covers the final buffer before any byte of it
    // is written.
    result.reserve(size);
    if (size >= largeResult) {
        platform::adviseLargeBuffer(result.data(), result.capacity());
    }
}

// Encodes whole groups of three bytes; `n` is a multiple of 3. Two groups at a time while 8 bytes can be read.
char* encodeGroups(const unsigned char* in, std::size_t n, char* out) {
    const char* table = pairs.chars.data();
    const unsigned char* end = in + n;
    // A round uses six bytes but loads eight, hence the bound: for n = 9 one round runs and three
    // bytes are left, for n = 6 the lower loop does all the work.
    for (; end - in >= 8; in += 6, out += 8) {
        std::uint64_t w;
        std::memcpy(&w, in, sizeof w);
        // Puts the first input byte at the top of the word, so the four 12-bit values lie at
        // shifts 52, 40, 28 and 16. The low 16 bits are the two extra bytes, which the next round
        // loads again.
        w = boost::endian::big_to_native(w);
        std::memcpy(out, table + 2 * (w >> 52), 2);
        std::memcpy(out + 2, table + 2 * ((w >> 40) & 0xFFF), 2);
        std::memcpy(out + 4, table + 2 * ((w >> 28) & 0xFFF), 2);
        std::memcpy(out + 6, table + 2 * ((w >> 16) & 0xFFF), 2);
    }
    for (; in != end; in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, table + 2 * (v >> 12), 2);
        std::memcpy(out + 2, table + 2 * (v & 0xFFF), 2);
    }
    return out;
}

// Encodes the last one or two bytes with their padding.
char* encodeTail(const unsigned char* in, std::size_t n, char* out) {
    // Lets callers run this without checking for a remainder.
    if (n == 0) {
        return out;
    }
    // A missing second byte counts as zero: "M" gives 0x4D0000 and so "TQ==", while "Ma" gives
    // "TWE=".
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (n == 2 ? std::uint32_t{in[1]} << 8 : 0);
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 0x3F];
    *out++ = n == 2 ? alphabet[(v >> 6) & 0x3F] : '=';
    *out++ = '=';
    return out;
}

// False once the stream has failed, which the stream encoders take as the sign to write no more.
bool put(std::ostream& output, const char* s, std::size_t n) {
    return output.write(s, static_cast<std::streamsize>(n)).good();
}

// The character is shown as its hexadecimal code, since it may be unprintable or part of a longer
// character.
[[noreturn]] void badCharacter(char c, std::uintmax_t offset) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    const char code[] = {'0', 'x', digits[byte >> 4], digits[byte & 0xF], '\0'};
    boost::throw_exception(std::invalid_argument("base64: character " + std::string(code) + " at offset " +
                                                 std::to_string(offset) + " is not in the alphabet"));
}

}  // namespace

// Outside the anonymous namespace, since the piece decoder of the header holds one.
namespace detail {

// Turns alphabet characters into bytes across any number of pieces; a byte is complete once 8 bits are in.
class Decoder {
public:
    // Room needed in the output for one piece of `n` characters, with slack for the widest store.
    static constexpr std::size_t room(std::size_t n) { return n / 4 * 3 + 8; }

    // Decodes one piece into `out` and returns the end of the bytes written; a character outside the alphabet
    // fails.
    char* feed(const char* s, std::size_t n, char* out) {
        // A group begun by an earlier piece is filled up first, because the fast loops below start
        // on a group boundary.
        std::size_t i = 0;
        for (; pending_ != 0 && i < n; ++i) {
            out = push(s[i], out);
        }
        const auto& t = decoding.shifted;
        for (; i + 8 <= n; i += 8) {
            const auto* c = reinterpret_cast<const unsigned char*>(s + i);
            const std::uint32_t v0 = t[0][c[0]] | t[1][c[1]] | t[2][c[2]] | t[3][c[3]];
            const std::uint32_t v1 = t[0][c[4]] | t[1][c[5]] | t[2][c[6]] | t[3][c[7]];
            // One bad character lifts the OR above the 24 data bits. Leaving the loop before `i`
            // moves hands the same characters to the slower code, which finds the exact one and
            // its offset.
            if ((v0 | v1) >= invalidMark) {
                break;
            }
            // Six bytes in one store of eight; room() leaves space for the two extra ones.
            const std::uint64_t w = boost::endian::native_to_big((std::uint64_t{v0} << 40) | (std::uint64_t{v1} << 16));
            // v0 fills the top three bytes of the word and v1 the next three, and the big-endian
            // order puts them in memory as the six decoded bytes. The next store overwrites the
            // two spare ones.
            std::memcpy(out, &w, sizeof w);
            out += 6;
            offset_ += 8;
        }
        for (; i + 4 <= n; i += 4) {
            const auto* c = reinterpret_cast<const unsigned char*>(s + i);
            const std::uint32_t v = t[0][c[0]] | t[1][c[1]] | t[2][c[2]] | t[3][c[3]];
            if (v >= invalidMark) {
                break;
            }
            out[0] = static_cast<char>(v >> 16);
            out[1] = static_cast<char>(v >> 8);
            out[2] = static_cast<char>(v);
            out += 3;
            offset_ += 4;
        }
        // Takes up to three leftover characters, which then wait in `pending_`, or the group that
        // a fast loop refused, where `push` throws at the bad character.
        for (; i < n; ++i) {
            out = push(s[i], out);
        }
        return out;
    }

    // Ends the data: writes the bytes that the last characters complete; one dangling character is an error.
    char* finish(char* out) {
        // A single character carries six bits, too few for a byte.
        if (pending_ == 1) {
            boost::throw_exception(std::length_error("base64: the input ends inside a byte"));
        }
        return flushPending(out);
    }

private:
    // Adds six bits, and on the fourth character writes three bytes and starts a new group.
    // Between calls `pending_` is therefore 0 to 3.
    char* push(char c, char* out) {
        const std::uint8_t v = decoding.value[static_cast<unsigned char>(c)];
        if (v == 0xFF) {
            badCharacter(c, offset_);
        }
        accumulator_ = (accumulator_ << 6) | v;
        ++offset_;
        if (++pending_ == 4) {
            out[0] = static_cast<char>(accumulator_ >> 16);
            out[1] = static_cast<char>(accumulator_ >> 8);
            out[2] = static_cast<char>(accumulator_);
            out += 3;
            pending_ = 0;
            accumulator_ = 0;
        }
        return out;
    }

    // Writes at most two bytes, which is the room callers of `finish` add. For "TQ" the 12 bits
    // are 0x4D0, and the shift by 4 leaves 0x4D, "M"; three characters hold 18 bits and give two
    // bytes. The low bits left over are dropped whatever they hold.
    char* flushPending(char* out) {
        if (pending_ == 2) {
            *out++ = static_cast<char>(accumulator_ >> 4);
        } else if (pending_ == 3) {
            *out++ = static_cast<char>(accumulator_ >> 10);
            *out++ = static_cast<char>(accumulator_ >> 2);
        }
        pending_ = 0;
        accumulator_ = 0;
        return out;
    }

    // Holds the bits of the `pending_` characters, the earliest one highest.
    std::uint32_t accumulator_ = 0;
    int pending_ = 0;
    // Characters decoded since the start of the data, across pieces, so an error names a position
    // in the whole text.
    std::uintmax_t offset_ = 0;
};

}  // namespace detail

namespace {

using detail::Decoder;

// Has to be called from a catch block, since it nests the exception being handled.
[[noreturn]] void rethrowAsDecodeError(const boost::source_location& where) {
    DecodeError error;
    error << boost::errinfo_nested_exception(boost::current_exception());
    boost::throw_exception(error, where);
}

// What may follow a text: the line end a tool writes after it, and blanks.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Counterpart of `rethrowAsDecodeError` for a rule checked here, with no exception in flight: it
// makes the nested cause itself, so that `reason` finds the text.
[[noreturn]] void breaksTheRule(const char* why, const boost::source_location& where) {
    DecodeError error;
    error << boost::errinfo_nested_exception(boost::copy_exception(std::invalid_argument(why)));
    boost::throw_exception(error, where);
}

}  // namespace

std::string encode(boost::string_view bytes) {
    std::string text;
    reserveResult(text, encodedSize(bytes.size()));
    text.resize(encodedSize(bytes.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // The full groups go first, and `encodeGroups` returns the place where the tail continues. For
    // 4 bytes `whole` is 3 and the two calls fill 4 + 4 characters.
    const std::size_t whole = bytes.size() / 3 * 3;
    encodeTail(in + whole, bytes.size() - whole, encodeGroups(in, whole, &text[0]));
    return text;
}

void encode(boost::string_view bytes, std::ostream& output) {
    std::array<char, streamBlock> text;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    // 3072 bytes become exactly the 4096 characters of the buffer.
    constexpr std::size_t step = streamBlock / 4 * 3;
    while (left >= 3) {
        // Cut to a multiple of three, so that padding can come only from the tail after the loop.
        const std::size_t n = std::min(left, step) / 3 * 3;
        if (!put(output, text.data(), static_cast<std::size_t>(encodeGroups(in, n, text.data()) - text.data()))) {
            return;
        }
        in += n;
        left -= n;
    }
    put(output, text.data(), static_cast<std::size_t>(encodeTail(in, left, text.data()) - text.data()));
}

void encode(std::istream& input, std::ostream& output) {
    Counter counter;
    io::filtering_istream chain;
    chain.push(boost::ref(counter));
    chain.push(input);
    // Makes a failing read of the input throw instead of looking like the end of the data.
    chain.exceptions(std::ios_base::badbit);

    constexpr std::size_t step = streamBlock / 4 * 3;
    std::array<char, step> bytes;
    std::array<char, streamBlock> text;
    std::size_t held = 0;  // bytes carried over when a read did not end on a group boundary
    bool writing = true;
    while (chain) {
        // Reads in behind the zero to two bytes carried over, so groups stay aligned however short
        // a read turns out.
        chain.read(bytes.data() + held, static_cast<std::streamsize>(step - held));
        held += static_cast<std::size_t>(chain.gcount());
        const std::size_t whole = held / 3 * 3;
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        // After a failed write the loop still reads the input to its end but writes nothing more.
        if (writing && whole > 0) {
            writing =
                put(output, text.data(), static_cast<std::size_t>(encodeGroups(in, whole, text.data()) - text.data()));
        }
        // Moves the unfinished group to the front, where the next read or the tail expects it.
        std::memmove(bytes.data(), bytes.data() + whole, held - whole);
        held -= whole;
    }
    if (writing) {
        // The loop took out whole groups, so the total modulo three is what still lies at the
        // front: of 7 bytes, 6 are encoded and 1 is left.
        const auto tail = static_cast<std::size_t>(counter.count() % 3);
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        put(output, text.data(), static_cast<std::size_t>(encodeTail(in, tail, text.data()) - text.data()));
    }
}

// Reads up to the first "=" and ignores whatever follows, so padding may be missing or incomplete.
// Line breaks and blanks before it are errors; `decodeWhole` is the stricter form.
std::string decode(boost::string_view text) {
    struct Sink {
        void feed(const char* s, std::size_t n) {
            std::size_t size = bytes.size();
            // Grown to the largest size the decoder may touch, then cut back to the bytes it
            // really wrote.
            bytes.resize(size + Decoder::room(n));
            char* begin = &bytes[0];
            char* end = decoder.feed(s, n, begin + size);
            bytes.resize(static_cast<std::size_t>(end - begin));
        }
        void finish() {
            const std::size_t size = bytes.size();
            bytes.resize(size + 2);
            char* begin = &bytes[0];
            bytes.resize(static_cast<std::size_t>(decoder.finish(begin + size) - begin));
        }
        Decoder decoder;
        std::string bytes;
    };
    try {
        Sink sink;
        reserveResult(sink.bytes, Decoder::room(text.size()));
        const boost::string_view data = text.substr(0, text.find('='));
        sink.feed(data.data(), data.size());
        sink.finish();
        // A member of a local object is not moved implicitly on return, so without the move the
        // bytes would be copied.
        return std::move(sink.bytes);
    } catch (...) {
        rethrowAsDecodeError(BOOST_CURRENT_LOCATION);
    }
}

struct PieceDecoder::State {
    detail::Decoder decoder;
    bool stopped = false;  // the "=" that ends the data has been seen
};

PieceDecoder::PieceDecoder() : state_(std::make_unique<State>()) {}
// Defined here because destroying the `unique_ptr` needs the complete `State`.
PieceDecoder::~PieceDecoder() = default;
// The moved-from decoder is left without a state; it must be assigned a new one before further
// use.
PieceDecoder::PieceDecoder(PieceDecoder&&) noexcept = default;
PieceDecoder& PieceDecoder::operator=(PieceDecoder&&) noexcept = default;

// Appends to `bytes`. Once "=" was seen, later pieces are ignored until `finish` or `reset`. When
// decoding throws, the last resize is skipped and `bytes` keeps the extra room.
void PieceDecoder::feed(boost::string_view piece, std::string& bytes) {
    if (state_->stopped) {
        return;
    }
    const std::size_t end = piece.find('=');
    // The characters before "=" still belong to the data, so the piece is shortened rather than
    // skipped.
    if (end != boost::string_view::npos) {
        piece = piece.substr(0, end);
        state_->stopped = true;
    }
    try {
        const std::size_t size = bytes.size();
        bytes.resize(size + Decoder::room(piece.size()));
        char* begin = &bytes[0];
        char* last = state_->decoder.feed(piece.data(), piece.size(), begin + size);
        bytes.resize(static_cast<std::size_t>(last - begin));
    } catch (...) {
        rethrowAsDecodeError(BOOST_CURRENT_LOCATION);
    }
}

void PieceDecoder::finish(std::string& bytes) {
    try {
        const std::size_t size = bytes.size();
        bytes.resize(size + 2);
        char* begin = &bytes[0];
        bytes.resize(static_cast<std::size_t>(state_->decoder.finish(begin + size) - begin));
    } catch (...) {
        // Cleared on failure as well, so the next text does not inherit the dangling character.
        reset();
        rethrowAsDecodeError(BOOST_CURRENT_LOCATION);
    }
    reset();
}

// Forgets the unfinished group, the offset and the stop mark.
void PieceDecoder::reset() {
    *state_ = State();
}

void WholeDecoder::feed(boost::string_view piece, std::string& bytes) {
    // `endPiece` marked the earlier text as complete, so a piece that starts with text opens a new
    // one. "TWFu\n", `endPiece`, "TWFu" thus gives "ManMan".
    if (end_ == End::piece && !piece.empty() && !blank(piece.front())) {
        finish(bytes);
    }
    // Blanks end the text: only blanks may follow them.
    const std::size_t text =
        end_ == End::none ? static_cast<std::size_t>(std::find_if(piece.begin(), piece.end(), blank) - piece.begin())
                          : 0;
    // This also refuses blanks in front of the text: " TWFu" has its first blank at 0 and text
    // after it.
    if (!std::all_of(piece.begin() + text, piece.end(), blank)) {
        breaksTheRule("base64: a blank or a line break inside the text", BOOST_CURRENT_LOCATION);
    }
    if (text < piece.size()) {
        end_ = End::blanks;
    }
    piece = piece.substr(0, text);
    // Counts data and padding but no blanks, as the group checks in `finish` and `endPiece` need
    // it.
    length_ += piece.size();
    // Once the padding began, every character is padding; the piece decoder takes the data up to the first "=".
    const std::size_t padding = padding_ > 0 ? 0 : piece.find('=');
    if (padding != boost::string_view::npos) {
        // Padding may be cut between pieces: "TQ=" brings `padding_` to 1, and a following "="
        // brings it to 2.
        if (piece.find_first_not_of('=', padding) != boost::string_view::npos) {
            breaksTheRule("base64: text after the padding", BOOST_CURRENT_LOCATION);
        }
        padding_ += piece.size() - padding;
    }
    // Runs after the checks, so a piece that breaks a rule adds no bytes.
    pieces_.feed(piece, bytes);
}

void WholeDecoder::finish(std::string& bytes) {
    const char* broken = nullptr;
    // Input without any character is a valid empty text, but blanks alone are an error. Padding
    // may be left out: "TWFuTQ" passes with 6 characters and gives "ManM", while "TWFuTQ=" fails
    // because 7 is no multiple of four.
    if ((length_ > 0 || end_ != End::none) && length_ < 4) {
        broken = "base64: shorter than four characters";
    } else if (padding_ > 2 || (padding_ > 0 && length_ % 4 != 0)) {
        broken = "base64: padding that does not end a group of four";
    }
    // Cleared before either exit, so the decoder can take a new text after a failure too.
    length_ = 0;
    padding_ = 0;
    end_ = End::none;
    if (broken != nullptr) {
        pieces_.reset();
        breaksTheRule(broken, BOOST_CURRENT_LOCATION);
    }
    pieces_.finish(bytes);
}

// To be called between pieces that may each hold a text of their own. The mark needs full groups
// and a visible end, padding or blanks; without these the next piece continues the same text, and
// after "TWFuTQ\n" further text is an error.
void WholeDecoder::endPiece() {
    if (length_ > 0 && length_ % 4 == 0 && (padding_ > 0 || end_ == End::blanks)) {
        end_ = End::piece;
    }
}

// Drops a text read halfway without checking how it ends.
void WholeDecoder::reset() {
    pieces_.reset();
    length_ = 0;
    padding_ = 0;
    end_ = End::none;
}

// The whole text as a single piece; an empty one gives an empty result.
std::string decodeWhole(boost::string_view text) {
    WholeDecoder decoder;
    std::string bytes;
    reserveResult(bytes, Decoder::room(text.size()));
    decoder.feed(text, bytes);
    decoder.finish(bytes);
    return bytes;
}

std::string reason(const DecodeError& error) {
    const boost::exception_ptr* cause = boost::get_error_info<boost::errinfo_nested_exception>(error);
    // Falls back to the general message when no cause is nested or the cause is not a
    // `std::exception`.
    if (cause != nullptr && *cause) {
        try {
            boost::rethrow_exception(*cause);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
    }
    return error.what();
}

// Looks at the first `n` characters at most. Padding within them means no: "TQ==" with n = 4 is
// refused.
bool likely(boost::string_view text, std::size_t n) {
    return text.size() >= 4 && accepted(text.data(), std::min(n, text.size()));
}

bool likely(std::istream& input, std::size_t n) {
    // The probe never throws: the stream's exception mask is lifted while it reads and restored afterwards.
    const std::ios_base::iostate mask = input.exceptions();
    input.exceptions(std::ios_base::goodbit);
    // Remembered for the way back; a stream that cannot seek gives -1, and the characters read
    // from it are then gone.
    const std::istream::pos_type start = input.tellg();
    bool answer = n > 0 && input.good();
    std::size_t seen = 0;
    std::array<char, probeBlock> block;
    while (answer && seen < n) {
        const std::size_t want = std::min(n - seen, block.size());
        input.read(block.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(input.gcount());
        answer = !input.bad() && accepted(block.data(), got);
        seen += got;
        // A short read is the end of the input, and what was read so far decides.
        if (got < want) {
            break;
        }
    }
    // Hitting the end sets the fail bit, which would make `seekg` do nothing.
    input.clear();
    if (start != std::istream::pos_type(-1)) {
        input.seekg(start);
        input.clear();
    }
    // Comes after `clear`, because setting a mask throws at once when one of its bits is already
    // raised.
    input.exceptions(mask);
    return answer && seen >= 4;
}

}  // namespace korvo::plugin::base64
