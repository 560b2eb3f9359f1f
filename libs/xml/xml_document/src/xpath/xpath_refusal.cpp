/*
 * Throws an evaluation failure whose text is the reason followed directly by the subject in UTF-8,
 * attached both as the exception's value and as its message.
 */
#include "xpath_refusal.h"

#include "../xml_string.h"
#include "../xml_throw.h"

#include "shared/converter.h"

namespace korvo::plugin::xml::xpath {

void refuse(const std::string& reason, const std::u16string& subject) {
    const std::string text = reason + converter::utf16_to_utf8(internal::fromXml(subject.data(), subject.size()));
    exception::XmlException e(make_error_code(XmlError::XPathError));
    exception::setValue(e, text);
    KORVO_XML_THROW(e << exception::Message_(text), "evaluate");
}

}  // namespace korvo::plugin::xml::xpath
