#pragma once

#include "process/exception.h"
#include "process/xml_error.h"

#include <string>

// Throws an XML error with a throw site named by the caller: template operations name their instantiation, as the
// texts that replies and logs carry always did.
#define KORVO_XML_THROW(e, function) \
    ::boost::throw_exception((e), ::boost::source_location(__FILE__, __LINE__, function))

namespace korvo::plugin::xml::internal {

// Records the element's name (UTF-8) in the last-error record and attaches it to the error.
inline void attachElementName(exception::XmlException& e, const std::string& name) {
    exception::setValue(e, name);
    e << TagElementName(name);
}

// Records the missing attribute's name (CP1251) in the last-error record and attaches it to the error.
inline void attachAttributeName(exception::XmlException& e, const std::string& name) {
    exception::setValue(e, name);
    e << TagAttributeName(name);
}

}  // namespace korvo::plugin::xml::internal
