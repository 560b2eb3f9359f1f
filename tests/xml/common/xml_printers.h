#pragma once

// How GoogleTest shows the XML library's values in failure messages: wide texts in UTF-8, elements by tag name.
#include "shared/converter.h"
#include "xml_document/xml_element.h"

#include <boost/optional.hpp>

#include <ostream>
#include <string>

namespace boost {

inline void PrintTo(const optional<std::wstring>& value, std::ostream* out) {
    *out << (value ? "\"" + korvo::plugin::converter::utf16_to_utf8(*value) + "\"" : std::string("none"));
}

inline void PrintTo(const optional<korvo::plugin::xml::XmlElement>& value, std::ostream* out) {
    if (!value) {
        *out << "none";
        return;
    }
    try {
        *out << "<" << korvo::plugin::converter::utf16_to_utf8(value->tagName()) << ">";
    } catch (const std::exception&) {
        *out << "<element>";
    }
}

}  // namespace boost

namespace korvo::plugin::xml {

inline void PrintTo(const XmlElement& value, std::ostream* out) {
    boost::PrintTo(boost::optional<XmlElement>(value), out);
}

}  // namespace korvo::plugin::xml
