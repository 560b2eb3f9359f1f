/*
 * Matches encoding names to rows of the shared encodings table along two roads: by the names a row
 * itself lists, compared in lower case, and by ICU's canonical converter name, so that an alias
 * ICU knows also leads to the row. Both hand out a pointer into the table, or null without a
 * match. The conversions to and from XmlEncoding rest on the table too: a name that leads nowhere
 * becomes Utf8, and an encoding without a row an empty string.
 */
#include "xml_document/encodings.h"

#include "shared/tools.h"
#include "xml_string.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace korvo::plugin::xml::internal {
namespace {

// The row that names the encoding so (compared in lower case, as the writer's names are written).
const DocumentEncoding* namedEncoding(const XMLCh* name) {
    const std::u16string folded = name != nullptr ? toXml(tools::lowered(fromXml(name))) : std::u16string();
    if (folded.empty()) {
        return nullptr;
    }
    const auto named = std::find_if(std::begin(encodings), std::end(encodings), [&folded](const auto& encoding) {
        return std::find(encoding.names.begin(), encoding.names.end(), folded) != encoding.names.end();
    });
    return named == std::end(encodings) ? nullptr : named;
}

}  // namespace

const DocumentEncoding* readEncoding(const XMLCh* name) {
    UErrorCode status = U_ZERO_ERROR;
    // A null name never reaches ICU, which would open its default converter for it and so match an
    // encoding nobody named.
    const std::unique_ptr<UConverter, void (*)(UConverter*)> converter(
        name != nullptr ? ucnv_openU(name, &status) : nullptr, ucnv_close);
    // The string lives as long as the converter, so the search below must end before the converter
    // is closed.
    const char* icuName = converter != nullptr ? ucnv_getName(converter.get(), &status) : nullptr;
    if (U_FAILURE(status) || icuName == nullptr) {
        return nullptr;
    }
    const auto read = std::find_if(std::begin(encodings), std::end(encodings), [icuName](const auto& encoding) {
        return std::strcmp(encoding.icuName, icuName) == 0;
    });
    return read == std::end(encodings) ? nullptr : read;
}

bool namesUtf8(const XMLCh* name) {
    const DocumentEncoding* named = namedEncoding(name);
    return named != nullptr && named->markup == DocumentEncoding::Markup::utf8;
}

XmlEncoding getEncoding(const XMLCh* name) {
    const DocumentEncoding* named = namedEncoding(name);
    // Utf8 stands in both for a name without a row and for a row with no written encoding.
    return named != nullptr ? named->written.value_or(XmlEncoding::Utf8) : XmlEncoding::Utf8;
}

std::u16string getEncoding(XmlEncoding encoding) {
    const auto found = std::find_if(std::begin(encodings), std::end(encodings),
                                    [encoding](const auto& row) { return row.written == encoding; });
    return found == std::end(encodings) ? std::u16string() : std::u16string(found->names.front());
}

}  // namespace korvo::plugin::xml::internal
