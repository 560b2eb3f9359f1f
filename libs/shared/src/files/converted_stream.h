#pragma once

#include <boost/utility/string_view.hpp>

#include <istream>
#include <memory>
#include <string>

// A document converted while it is read (decoded from base64, turned into UCS-2LE, checked against a size limit),
// so that a document of any size passes in bounded memory.
namespace korvo::plugin::internal {

// One conversion, done piece by piece: the result is the same wherever the document is cut.
class PieceConverter {
public:
    virtual ~PieceConverter() = default;
    // Appends the converted bytes that the piece completes.
    virtual void feed(boost::string_view piece, std::string& out) = 0;
    // Appends what the end of the document completes.
    virtual void finish(std::string& out) = 0;
    // Forgets what it was given, for a new pass from the start.
    virtual void reset() = 0;
};

// The converted bytes of `source`, read from its present position on. The stream can be sought: back to its start
// (the source is read again from where it began), to its end (which converts the rest to learn the length) or to
// any place in between; a failure of the source or of the converter reaches the reader as that exception.
std::unique_ptr<std::istream> convertedStream(std::unique_ptr<std::istream> source,
                                              std::unique_ptr<PieceConverter> converter);

}  // namespace korvo::plugin::internal
