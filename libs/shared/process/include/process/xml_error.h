#pragma once

#include "process/exception.h"
#include "process/export.h"

#include <boost/exception/info.hpp>

#include <string>
#include <system_error>

namespace korvo::plugin::xml {

// Codes of the "Xml" category, thrown as exception::XmlException.
enum class XmlError : int {
    NoRootElement = 31000,
    NoAttribute = 31001,
    NoValue = 31002,
    NoElement = 31003,
    NoChildElement = 31004,
    NoNextSibling = 31005,
    DomParseError = 31006,
    XsdValidationError = 31007,
    DomSerializationError = 31008,
    XPathError = 31009,
    XsltError = 31010,
    NoPreviousSibling = 31011,
    InvalidSignToElementXPath = 31012,
};

// The element an XML error concerns, UTF-8.
using TagElementName = boost::error_info<struct TagElementNameTag, std::string>;
// The attribute an XML error misses, CP1251.
using TagAttributeName = boost::error_info<struct TagAttributeNameTag, std::string>;

// The "Xml" category. It lives in this shared library rather than in the XML library: the crypto core turns XML codes
// into crypto errors and the dispatcher catches XML errors, in deliverables that never link the XML library.
KORVO_PROCESS_API const std::error_category& xmlCategory();
KORVO_PROCESS_API std::error_code make_error_code(XmlError code);
KORVO_PROCESS_API std::error_condition make_error_condition(XmlError code);

}  // namespace korvo::plugin::xml

namespace std {
template <>
struct is_error_code_enum<korvo::plugin::xml::XmlError> : true_type {};
}  // namespace std
