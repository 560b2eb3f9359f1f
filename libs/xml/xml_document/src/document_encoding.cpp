#include "document_encoding.h"

#include "document_scan.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace korvo::plugin::xml::internal {
namespace {

const std::string otherEncoding = "an encoding that other readers read otherwise";
const std::string undefinedBytes = "bytes the document's encoding does not define";

// Where the decoded text stops: its line and column, as a parse report counts them.
class Place {
public:
    // Counts up to the end or to the first C1 control; whether it got to the end.
    bool count(const UChar* begin, const UChar* end) {
        for (const UChar* at = begin; at != end; ++at) {
            if (isC1Control(*at)) {
                return false;
            }
            if (*at == u'\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
        return true;
    }
    XMLFileLoc line() const { return line_; }
    XMLFileLoc column() const { return column_; }

private:
    XMLFileLoc line_ = 1;
    XMLFileLoc column_ = 1;
};

// The whole document from its first byte, as the parser decodes it from the declaration on (the declaration itself
// reads alike in each encoding read), up to the first C1 control: a byte the code page does not define.
void refuseUndefinedBytes(const xercesc::InputSource& source, UConverter* converter) {
    const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
    if (stream == nullptr) {
        return;  // the parse proper reads nothing either
    }
    XMLByte bytes[16 * 1024];
    UChar chars[16 * 1024];
    Place place;
    UErrorCode status = U_ZERO_ERROR;
    for (bool end = false; !end && U_SUCCESS(status);) {
        const XMLSize_t count = stream->readBytes(bytes, sizeof bytes);
        end = count == 0;
        const char* from = reinterpret_cast<const char*>(bytes);
        const char* const fromEnd = from + count;
        do {
            UChar* to = chars;
            status = U_ZERO_ERROR;
            ucnv_toUnicode(converter, &to, chars + std::size(chars), &from, fromEnd, nullptr, end, &status);
            if (!place.count(chars, to)) {
                refuseAt(place.line(), place.column(), undefinedBytes);
            }
        } while (status == U_BUFFER_OVERFLOW_ERROR);
    }
}

}  // namespace

void checkEncoding(const xercesc::InputSource& source, const DocumentEncoding* read) {
    if (read == nullptr) {
        refuseAt(1, 1, otherEncoding);
    }
    if (read->undefinedBytes) {
        // ICU's tables of these code pages define every byte; it reads those the code page leaves undefined as C1
        // controls.
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(read->icuName, &status),
                                                                           ucnv_close);
        if (U_FAILURE(status)) {
            refuseAt(1, 1, otherEncoding);
        }
        refuseUndefinedBytes(source, converter.get());
    }
}

}  // namespace korvo::plugin::xml::internal
