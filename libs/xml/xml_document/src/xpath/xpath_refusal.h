#pragma once

#include <string>

namespace korvo::plugin::xml::xpath {

// XmlException 31009 with the reason attached (the subject, in UTF-8, after it), thrown as a failed evaluation.
[[noreturn]] void refuse(const std::string& reason, const std::u16string& subject = {});

}  // namespace korvo::plugin::xml::xpath
