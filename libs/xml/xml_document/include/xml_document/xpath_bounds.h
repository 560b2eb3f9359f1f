#pragma once

#include <string>

namespace korvo::plugin::xml {

// Reads the expression as every XPath request of a document reads it (xpath::parse) and refuses it as they would, with
// XmlException 31009 and the reason attached: longer than 4,096 characters, nested deeper than 64, or not XPath 1.0.
// A request checks its XPath with this before it reads the document.
void checkXPath(const std::wstring& expression);

}  // namespace korvo::plugin::xml
