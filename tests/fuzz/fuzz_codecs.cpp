// Base64 and hex codecs, the one rule a whole base64 text is read by, and the readers that use it (the file record's
// content, the transfer encoding's): documents, signatures and certificates arrive inline as base64 text, digests and
// serial numbers as hex. The forms of each codec must agree with one another, and whatever is encoded must decode
// back.
#include "fuzz_support.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/content_encoder.h"
#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/hex.h"

#include <boost/algorithm/hex.hpp>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace korvo::plugin;

void roundTrip(const std::string& bytes) {
    const std::string text = base64::encode(bytes);
    KORVO_FUZZ_CHECK(text.size() == (bytes.size() + 2) / 3 * 4);
    KORVO_FUZZ_CHECK(base64::decode(text) == bytes);
    std::ostringstream viewed;
    base64::encode(bytes, viewed);
    KORVO_FUZZ_CHECK(viewed.str() == text);
    std::istringstream in(bytes);
    std::ostringstream streamed;
    base64::encode(in, streamed);
    KORVO_FUZZ_CHECK(streamed.str() == text);
}

// The text in one piece and in pieces of any size decodes to the same bytes, or is refused in both.
void decodeForms(const std::string& text, std::size_t cut) {
    std::optional<std::string> plain;
    try {
        plain = base64::decode(text);
    } catch (const base64::DecodeError&) {
    }
    std::optional<std::string> pieces;
    try {
        base64::PieceDecoder decoder;
        std::string bytes;
        for (std::size_t at = 0; at < text.size(); at += cut) {
            decoder.feed(boost::string_view(text).substr(at, cut), bytes);
        }
        decoder.finish(bytes);
        pieces = bytes;
    } catch (const base64::DecodeError&) {
    }
    KORVO_FUZZ_CHECK(pieces == plain);
}

// The probe of a text and of a stream answer alike for counts of 4 and more, and the stream is left where it was.
void probe(const std::string& text, std::size_t n) {
    std::istringstream in(text);
    in.get();
    const std::streampos at = in.tellg();
    const std::string rest = text.empty() ? std::string() : text.substr(1);
    const bool streamAnswer = base64::likely(in, n);
    KORVO_FUZZ_CHECK(in.good() || rest.empty());
    in.clear();
    KORVO_FUZZ_CHECK(in.tellg() == at || rest.empty());
    if (n >= 4 && n <= 100) {
        KORVO_FUZZ_CHECK(streamAnswer == base64::likely(rest, n));
    }
    std::string again((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KORVO_FUZZ_CHECK(again == rest || rest.empty());
}

// The text without the blanks and line ends after it.
std::string withoutLineEnd(const std::string& text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Whether the text is whole base64, as a document's content must be: four characters or more, of the alphabet up to
// its padding, which, where there is any, is one or two "=" ending the text on a group of four; no character left
// over past the last whole byte; blanks and line ends only after it.
bool wholeBase64(const std::string& whole) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string text = withoutLineEnd(whole);
    const std::size_t data = std::min(text.find('='), text.size());
    const std::size_t padding = text.size() - data;
    if (text.size() < 4 || data % 4 == 1 || padding > 2 || (padding > 0 && text.size() % 4 != 0)) {
        return false;
    }
    return text.find_first_not_of('=', data) == std::string::npos &&
           text.substr(0, data).find_first_not_of(alphabet) == std::string::npos;
}

// The one rule a document's or a message's base64 is read by, in one piece and in pieces cut every `cut` characters,
// and the transfer encoding's reader: the bytes decode() gives where the text is whole base64 (or empty), a refusal
// where it is not.
void wholeText(const std::string& text, std::size_t cut) {
    std::optional<std::string> whole;
    try {
        whole = base64::decodeWhole(text);
    } catch (const base64::DecodeError&) {
    }
    KORVO_FUZZ_CHECK(whole.has_value() == (text.empty() || wholeBase64(text)));
    KORVO_FUZZ_CHECK(!whole || *whole == base64::decode(withoutLineEnd(text)));

    std::optional<std::string> pieces;
    base64::WholeDecoder decoder;
    try {
        std::string bytes;
        for (std::size_t at = 0; at < text.size(); at += cut) {
            decoder.feed(boost::string_view(text).substr(at, cut), bytes);
        }
        decoder.finish(bytes);
        pieces = bytes;
    } catch (const base64::DecodeError&) {
    }
    KORVO_FUZZ_CHECK(pieces == whole);

    std::optional<std::string> transfer;
    try {
        transfer = ContentEncoder::create(constant::encoding_base64)->decode(text);
    } catch (const base64::DecodeError&) {
    }
    KORVO_FUZZ_CHECK(transfer == whole);
}

// A record with inline base64 content: its bytes are the content decoded, then turned into UCS-2LE when asked; a
// content that is no whole base64 is refused.
void fileRecord(const std::string& content, bool ucs2le) {
    FileInfo record(content, {}, constant::encoding_base64);
    if (ucs2le) {
        record.contentFormat = constant::format_ucs2le;
    }
    std::string bytes;
    try {
        const auto raw = FileInfo::toRaw(record);
        bytes.assign(std::istreambuf_iterator<char>(*raw), std::istreambuf_iterator<char>());
    } catch (const exception::ApplicationException& e) {
        const auto code = static_cast<exception::ApplicationErrors>(e.code().value());
        KORVO_FUZZ_CHECK(code == exception::ApplicationErrors::dataNotFound ||
                         code == exception::ApplicationErrors::invalidDataFormat ||
                         code == exception::ApplicationErrors::unsupportedConversion);
        if (code == exception::ApplicationErrors::dataNotFound) {
            KORVO_FUZZ_CHECK(content.empty());
        }
        if (code == exception::ApplicationErrors::unsupportedConversion) {
            KORVO_FUZZ_CHECK(ucs2le);
        }
        if (code == exception::ApplicationErrors::invalidDataFormat && !ucs2le) {
            KORVO_FUZZ_CHECK(!wholeBase64(content));
        }
        return;
    }
    KORVO_FUZZ_CHECK(wholeBase64(content));
    const std::string decoded = base64::decode(withoutLineEnd(content));
    KORVO_FUZZ_CHECK(bytes == (ucs2le ? converter::utf8_to_ucs2le(decoded) : decoded));
}

std::optional<std::string> unhex(const std::string& text) {
    try {
        return hex::decode(text);
    } catch (const boost::algorithm::hex_decode_error&) {
        return std::nullopt;
    }
}

// Hex text decodes alike in every form and encodes back to its lower-case self; bytes encode in all three forms.
void hexCodec(const std::string& input) {
    const std::optional<std::string> bytes = unhex(input);
    for (const bool streamed : {false, true}) {
        std::ostringstream out;
        bool failed = false;
        try {
            if (streamed) {
                std::istringstream in(input);
                hex::decode(in, out);
            } else {
                hex::decode(input, out);
            }
        } catch (const boost::algorithm::hex_decode_error&) {
            failed = true;
        }
        KORVO_FUZZ_CHECK(failed == !bytes);
        // What was written before a failure is the decoding of the text's first pairs.
        const std::string written = out.str();
        KORVO_FUZZ_CHECK(failed ? 2 * written.size() <= input.size() &&
                                      unhex(input.substr(0, 2 * written.size())) == written
                                : written == *bytes);
    }
    if (bytes) {
        std::string lower = input;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
        KORVO_FUZZ_CHECK(hex::encode(*bytes) == lower);
    }

    const std::string separator = input.substr(0, input.size() % 3);
    for (const bool reverse : {false, true}) {
        const std::string text = hex::encode(input, separator, reverse);
        const std::size_t n = input.size();
        KORVO_FUZZ_CHECK(text.size() == 2 * n + (n == 0 ? 0 : (n - 1) * separator.size()));
        if (separator.empty()) {
            std::string expected = input;
            if (reverse) {
                std::reverse(expected.begin(), expected.end());
            }
            KORVO_FUZZ_CHECK(unhex(text) == expected);
        }
    }
    unsigned long number = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(input.size(), sizeof number); ++i) {
        number = number << 8 | static_cast<unsigned char>(input[i]);
    }
    const std::string digits = hex::encode(number);
    KORVO_FUZZ_CHECK(digits.size() >= 2 && std::stoul(digits, nullptr, 16) == number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = korvo::plugin::fuzz::text(data, size);
    roundTrip(input);
    decodeForms(input, size == 0 ? 1 : data[0] % 5 + 1);
    probe(input, 10);
    probe(input, size == 0 ? 0 : data[0] % 101);
    fileRecord(input, size % 2 == 1);
    wholeText(input, size == 0 ? 1 : data[0] % 7 + 1);
    hexCodec(input);
    return 0;
}
