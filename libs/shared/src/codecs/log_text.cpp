/*
 * Makes text fit on one log line by writing control characters as visible escapes; tabs and other
 * bytes pass unchanged.
 */
#include "shared/log_text.h"

namespace korvo::plugin::converter {
namespace {

constexpr char digits[] = "0123456789ABCDEF";

void appendHex(std::string& out, const char* prefix, unsigned char byte) {
    out += prefix;
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string to_log_text(boost::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because bytes from 0x80 up could otherwise be negative and count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            appendHex(out, "\\x", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: NEL among them ends a line for some log readers.
            appendHex(out, "\\u00", static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace korvo::plugin::converter
