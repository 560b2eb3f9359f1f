/*
 * Supplies Base64 samples, well-formed texts with their bytes and malformed ones, and two helpers
 * for text that arrives in pieces. Both tables draw on the same byte patterns and on the command
 * lines of outside encoders, so that an entry can name the tool that writes its text. White space
 * marks much of the border between the tables: it may follow a text, but neither precede nor
 * divide it. cutEndsAText tells whether reading in blocks of a given size would make an unfinished
 * text look finished, and encodedPieces turns one run of bytes into several complete texts.
 */
#include "testsupport/base64_texts.h"

#include <openssl/evp.h>

namespace korvo::plugin::testsupport {

namespace {

using namespace std::string_literals;

// Every fifth byte value from 0: 52 bytes, whose text spans several chunks and ends in "==".
std::string everyFifthByte() {
    std::string bytes;
    // The last value is 255, which makes 17 groups of three bytes and one byte over: 18 groups of
    // four characters, 72 in all.
    for (int value = 0; value < 256; value += 5) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Bytes 3, 10, 17 ... (each 7 more than the one before): n of them.
std::string sevenStep(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) {
        // The remainder wraps the value into a byte: i = 36 gives 255, i = 37 gives 262 - 256 = 6.
        // The tables' texts depend on this formula: the 49th byte is 339 - 256 = 83, encoded as
        // Uw==, and the 58th is 402 - 256 = 146, encoded as kg==.
        bytes += static_cast<char>((i * 7 + 3) % 256);
    }
    return bytes;
}

// These command lines lack their last argument, the file to encode: the openssl one ends in -in,
// which needs a name after it, and the Python one opens sys.argv[1].
const std::vector<std::string> coreutils = {"/usr/bin/base64"};
const std::vector<std::string> openssl = {"/usr/bin/openssl", "base64", "-in"};
const std::vector<std::string> python = {
    "/usr/bin/python3", "-c",
    "import base64, sys; sys.stdout.buffer.write(base64.encodebytes(open(sys.argv[1], 'rb').read()))"};

// One line of 64 characters, as openssl base64 fills it, and 76, as base64 and encodebytes do.
const std::string line64 = "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVM";
// The 64 characters hold 48 bytes and the 12 added here hold 9 more, so sevenStep(48) and
// sevenStep(57) fill exactly one line of their tool. line64 must stay defined above, because this
// value is built from it during start-up.
const std::string line76 = line64 + "U1phaG92fYSL";

// Just these four characters count, whatever the locale; isspace would also take the form feed and
// the vertical tab.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// The s suffix keeps zero bytes that conversion from a plain literal would stop at: "\0"s is one
// byte long, not empty. The table is built on the first call and lasts until the program ends, so
// references to it stay valid. That first call has to come after this file's constants are
// constructed, hence not from another file's static initialiser.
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
        // What the tools write for a text of one line: it, and its line end.
        {"base64, 5 bytes", "AwoRGB8=\n", sevenStep(5), coreutils},
        {"openssl base64, 5 bytes", "AwoRGB8=\n", sevenStep(5), openssl},
        {"encodebytes, 5 bytes", "AwoRGB8=\n", sevenStep(5), python},
        {"openssl base64, 48 bytes: one whole line", line64 + "\n", sevenStep(48), openssl},
        {"base64, 49 bytes", line64 + "Uw==\n", sevenStep(49), coreutils},
        {"base64, 57 bytes: one whole line", line76 + "\n", sevenStep(57), coreutils},
        {"encodebytes, 57 bytes: one whole line", line76 + "\n", sevenStep(57), python},
        {"a line break after the padding", "Zm9vYmFyYg==\n", "foobarb"},
        {"a line break after short padding", "YWI=\n", "ab"},
        {"a CR LF after the text", "Zm9vYmFy\r\n", "foobar"},
        {"a line break after a text without padding", "Zm9vYg\n", "foob"},
        {"blanks, tabs and line ends after the padding", "Zm9vYg== \t\r\n \n", "foob"},
        {"a tab after short padding", "YWI=\t", "ab"},
        {"a blank after the text", "Zm9v ", "foo"},
    };
    return texts;
}

// An entry that names a command carries the bytes the command encodes, although its text belongs
// here: one byte more than a full line (49 for openssl, 58 for the other two) makes the tool wrap,
// which puts a line break inside the text. The other entries leave the bytes empty.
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
        {"a line break first", "\nZm9v", {}},
        {"blanks alone", " \r\n", {}},
        {"a line break before the padding", "Zm9vYg\n==", {}},
        {"a text after a line break", "Zg==\nZg==", {}},
        {"a line end after a character past the groups", "Zm9vY\n", {}},
        // A longer text, as the tools wrap it.
        {"openssl base64, 49 bytes: two lines", line64 + "\nUw==\n", sevenStep(49), openssl},
        {"base64, 58 bytes: two lines", line76 + "\nkg==\n", sevenStep(58), coreutils},
        {"encodebytes, 58 bytes: two lines", line76 + "\nkg==\n", sevenStep(58), python},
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

// Checks each block boundary, the multiples of cut inside the text, for a place where the part
// before it could pass for a whole text although more follows. With cut 4, "Zg==Zg==" gives true
// at 4, while "Zm9vYmFy" gives false, since nothing at 4 marks an end. The cut must be above zero,
// or the loop would not advance.
bool cutEndsAText(const std::string& text, std::size_t cut) {
    for (std::size_t at = cut; at < text.size(); at += cut) {
        std::size_t end = at;
        while (end > 0 && blank(text[end - 1])) {
            --end;
        }
        // The end is marked by padding or by blanks that were stepped over, and must fall on a
        // whole group counted from the start. "Zm9v\nYmFy" with cut 5 has at = 5 and end = 4, so
        // it counts; a blank at the boundary does not, as the text may just be trailing off.
        if (end > 0 && end % 4 == 0 && (text[end - 1] == '=' || end < at) && !blank(text[at])) {
            return true;
        }
    }
    return false;
}

// Each piece is encoded by itself and so gets its own padding: "foobar" with every = 4 gives
// "Zm9vYg==" and "YXI=". Empty bytes give no pieces, and every must be above zero for the loop to
// advance.
std::vector<std::string> encodedPieces(const std::string& bytes, std::size_t every) {
    // OpenSSL's encoder, not ours: the pieces are what another program sends.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += every) {
        const std::string piece = bytes.substr(at, every);
        // EVP_EncodeBlock also writes a closing zero, hence the extra character; its result does
        // not count that zero, so the resize below drops it. Four bytes need 4 * 2 + 1 = 9
        // characters and keep 8.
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
