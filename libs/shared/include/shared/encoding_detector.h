#pragma once

#include <boost/utility/string_view.hpp>

namespace korvo::plugin {

// Guesses how a byte buffer without a byte-order mark is to be read as text.
class EncodingDetector {
public:
    // Answers of detect(); 3, 5 and 7 are never given.
    enum Encoding : int {
        binary = 0,      // zero bytes and no text test matched
        singleByte = 1,  // no zero byte, but not UTF-8 (a single-byte code page)
        ascii = 2,       // also the empty buffer
        utf8 = 4,
        utf16le = 6,
        utf16be = 8,
    };

    static int detect(boost::string_view bytes);
};

}  // namespace korvo::plugin
