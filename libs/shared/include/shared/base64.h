#pragma once

#include <boost/exception/exception.hpp>
#include <boost/utility/string_view.hpp>

#include <cstddef>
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

// The data ends at the first "=" (padding is neither required nor checked); characters of `drop` are skipped
// before that, any other character outside the alphabet fails with DecodeError. Each decoding has its own state,
// so decodings may overlap on any number of threads.
std::string decode(boost::string_view text);
void decode(boost::string_view text, std::ostream& output, boost::string_view drop);
void decode(std::istream& input, std::ostream& output, boost::string_view drop);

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

// Cheap probe: at least 4 characters and the first n of them are base64 characters or line breaks.
bool likely(boost::string_view text, std::size_t n);
// The same over the first n bytes of a stream; the read position is restored and the state flags cleared.
bool likely(std::istream& input, std::size_t n);

}  // namespace korvo::plugin::base64
