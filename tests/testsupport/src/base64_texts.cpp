#include "testsupport/base64_texts.h"

#include <openssl/evp.h>

namespace korvo::plugin::testsupport {

namespace {

using namespace std::string_literals;

// Every fifth byte value from 0: 52 bytes, whose text spans several chunks and ends in "==".
std::string everyFifthByte() {
    std::string bytes;
    for (int value = 0; value < 256; value += 5) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

}  // namespace

const std::vector<Base64Text>& wellFormedBase64() {
    // RFC 4648, section 10; the others as Python's base64.b64encode writes them.
    static const std::vector<Base64Text> texts = {
        {"RFC 4648: f", "Zg==", "f"},
        {"RFC 4648: fo", "Zm8=", "fo"},
        {"RFC 4648: foo", "Zm9v", "foo"},
        {"RFC 4648: foob", "Zm9vYg==", "foob"},
        {"RFC 4648: fooba", "Zm9vYmE=", "fooba"},
        {"RFC 4648: foobar", "Zm9vYmFy", "foobar"},
        {"one byte", "eA==", "x"},
        {"two bytes", "YWI=", "ab"},
        {"five bytes", "ZG9jIDE=", "doc 1"},
        {"1 of 12 bytes", "AA==", "\0"s},
        {"2 of 12 bytes", "AP8=", "\0\xFF"s},
        {"3 of 12 bytes", "AP/Q", "\0\xFF\xD0"s},
        {"4 of 12 bytes", "AP/QsA==", "\0\xFF\xD0\xB0"s},
        {"5 of 12 bytes", "AP/QsCA=", "\0\xFF\xD0\xB0 "s},
        {"6 of 12 bytes", "AP/QsCB0", "\0\xFF\xD0\xB0 t"s},
        {"7 of 12 bytes", "AP/QsCB0dw==", "\0\xFF\xD0\xB0 tw"s},
        {"8 of 12 bytes", "AP/QsCB0d2U=", "\0\xFF\xD0\xB0 twe"s},
        {"9 of 12 bytes", "AP/QsCB0d2Vs", "\0\xFF\xD0\xB0 twel"s},
        {"10 of 12 bytes", "AP/QsCB0d2Vsdg==", "\0\xFF\xD0\xB0 twelv"s},
        {"11 of 12 bytes", "AP/QsCB0d2VsdmU=", "\0\xFF\xD0\xB0 twelve"s},
        {"12 of 12 bytes", "AP/QsCB0d2VsdmUh", "\0\xFF\xD0\xB0 twelve!"s},
        {"52 bytes", "AAUKDxQZHiMoLTI3PEFGS1BVWl9kaW5zeH2Ch4yRlpugpaqvtLm+w8jN0tfc4ebr8PX6/w==", everyFifthByte()},
        {"without padding, two characters short", "Zm9vYg", "foob"},
        {"without padding, one character short", "Zm9vYmE", "fooba"},
    };
    return texts;
}

const std::vector<Base64Text>& malformedBase64() {
    static const std::vector<Base64Text> texts = {
        {"padding inside the text", "Zg==Zg==", {}},
        {"padding inside a short text", "eA==eA==", {}},
        // Past the first ten characters, where a look at the start of the text sees nothing amiss.
        {"more text after the padding", "ZG9jdW1lbnQgMQ==ZXZpbCB0YWls", {}},
        {"a group after the padding", "Zm9vYmFyYg==YWJj", {}},
        {"a character after the padding", "ZG9jdW1lbnQgMQ=A", {}},
        {"a character after short padding", "Zg=A", {}},
        {"text after the padding of a long text",
         "AAUKDxQZHiMoLTI3PEFGS1BVWl9kaW5zeH2Ch4yRlpugpaqvtLm+w8jN0tfc4ebr8PX6/w==ZXZpbA==",
         {}},
        {"a line break after the padding", "Zm9vYmFyYg==\n", {}},
        {"a line break after short padding", "YWI=\n", {}},
        {"padding past the last group", "Zm9vYmFyYg===", {}},
        {"padding short of the group", "Zm9vYmFyYg=", {}},
        {"padding short of a short group", "eA=", {}},
        {"padding past the group", "YWI==", {}},
        {"padding after a whole group", "Zm9v=", {}},
        {"three padding characters", "Zm9vY===", {}},
        {"padding alone", "=", {}},
        {"two padding characters alone", "==", {}},
        {"three padding characters alone", "===", {}},
        {"a whole group of padding", "====", {}},
        {"one character past the groups", "Zm9vY", {}},
        {"three characters", "Zm9", {}},
        {"two characters", "Zm", {}},
        {"a blank first", " Zm9v", {}},
        {"a line break inside", "Zm9v\nYmFy", {}},
        {"a CR LF inside", "Zm9v\r\nYmFy", {}},
        {"a blank inside", "Zm9v YmFy", {}},
        {"a tab inside", "Zm9v\tYmFy", {}},
        {"a character outside the alphabet", "YWJj!GVm", {}},
        {"the URL alphabet", "Zm9v-_Fy", {}},
        {"a zero character", "Zm9v\0YmFy"s, {}},
        {"a letter outside ASCII", "Zm9vYmF\xD0\xB0", {}},
    };
    return texts;
}

bool cutEndsAText(const std::string& text, std::size_t cut) {
    for (std::size_t at = cut; at < text.size(); at += cut) {
        if (text[at - 1] == '=' && at % 4 == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> encodedPieces(const std::string& bytes, std::size_t every) {
    // OpenSSL's encoder, not ours: the pieces are what another program sends.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += every) {
        const std::string piece = bytes.substr(at, every);
        std::string text(4 * ((piece.size() + 2) / 3) + 1, '\0');
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        text.resize(static_cast<std::size_t>(written));
        pieces.push_back(text);
    }
    return pieces;
}

}  // namespace korvo::plugin::testsupport
