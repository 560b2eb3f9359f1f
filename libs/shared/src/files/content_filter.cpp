/*
 * Function objects that pass a whole block of content to one codec: base64 in both directions, and
 * UTF-8 to UCS-2LE in one.
 */
#include "shared/content_filter.h"

#include "shared/base64.h"
#include "shared/converter.h"

namespace korvo::plugin {

std::string base64::converter::Encoder::operator()(boost::string_view bytes) const {
    return base64::encode(bytes);
}

std::string base64::converter::Decoder::operator()(boost::string_view text) const {
    return base64::decodeWhole(text);
}

std::string ucs2le::converter::Encoder::operator()(boost::string_view utf8) const {
    return korvo::plugin::converter::utf8_to_ucs2le(utf8);
}

}  // namespace korvo::plugin
