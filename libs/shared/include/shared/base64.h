#pragma once

#include <boost/exception/exception.hpp>
#include <boost/utility/string_view.hpp>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <system_error>

// Base64 (RFC 4648, standard alphabet, no line breaks) for texts in memory and for streams of any length.
namespace korvo::plugin::base64 {

// Every failed decoding; the cause travels as its boost::errinfo_nested_exception value.
class DecodeError : public std::system_error, public virtual boost::exception {
public:
    DecodeError();
};

std::string encode(boost::string_view bytes);
void encode(boost::string_view bytes, std::ostream& output);
// Reads the input to its end; an output that refuses characters silently truncates the text.
void encode(std::istream& input, std::ostream& output);

// The data ends at the first "=" (padding is neither required nor checked); any other character outside the
// alphabet fails with DecodeError. Each decoding has its own state, so decodings may overlap on any number of threads.
std::string decode(boost::string_view text);

// A decoding whose text arrives in pieces: the bytes are those that decode() gives for the whole text, wherever it
// is cut, and only a few bytes are ever held back between pieces.
class PieceDecoder {
public:
    PieceDecoder();
    ~PieceDecoder();
    PieceDecoder(PieceDecoder&&) noexcept;
    PieceDecoder& operator=(PieceDecoder&&) noexcept;

    // Appends the bytes that the piece completes; DecodeError for a character outside the alphabet.
    void feed(boost::string_view piece, std::string& bytes);
    // Appends the bytes of the last characters and starts afresh; DecodeError when the text ends inside a byte.
    void finish(std::string& bytes);
    // Forgets what it was given and starts afresh.
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The one rule by which a document's or a message's base64 text is read: the whole text, fed in pieces cut anywhere.
// The empty text is no bytes; any other has at least four characters, all of the alphabet but its padding, which,
// where there is any, is one or two "=" ending the text on a whole group of four. Blanks and line ends after the text
// are no part of it (tools such as base64 and openssl end the line they write). Anything else fails with DecodeError:
// text after the padding, which decode() passes over and a signature would leave out, and a blank or a line break
// inside the text, as where a tool wraps a longer one.
class WholeDecoder {
public:
    // Appends the bytes that the piece completes; DecodeError for a character outside the alphabet, after the
    // padding or after a blank.
    void feed(boost::string_view piece, std::string& bytes);
    // Appends the bytes of the last characters and starts afresh; DecodeError when the text breaks the rule.
    void finish(std::string& bytes);
    // Where one piece of several ends: a text that its padding or its line end has ended on a group of four ends
    // there, and a next piece that does not begin with a blank starts another, as a sender writes who encodes each
    // piece of a document on its own; a text cut anywhere else goes on.
    void endPiece();
    // Forgets what it was given and starts afresh.
    void reset();

private:
    // How far the text has come to its end: not yet, blanks have followed it, or a piece has ended it.
    enum class End { none, blanks, piece };

    PieceDecoder pieces_;
    std::uint64_t length_ = 0;
    std::uint64_t padding_ = 0;
    End end_ = End::none;
};

// The bytes of one whole text by WholeDecoder's rule.
std::string decodeWhole(boost::string_view text);

// Why a decoding failed: the text of the cause it carries ("base64: text after the padding").
std::string reason(const DecodeError& error);

// Cheap probe: at least 4 characters and the first n of them are base64 characters or line breaks.
bool likely(boost::string_view text, std::size_t n);
// The same over the first n bytes of a stream; the read position is restored and the state flags cleared.
bool likely(std::istream& input, std::size_t n);

}  // namespace korvo::plugin::base64
