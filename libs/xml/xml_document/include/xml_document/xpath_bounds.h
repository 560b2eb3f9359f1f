#pragma once

#include <string>

namespace korvo::plugin::xml {

// Refuses, with XmlException 31009 and the reason attached, an XPath longer than 4,096 characters or nested deeper
// than 64 (brackets, parentheses and function calls, unary minus signs), before Xalan parses it: Xalan's parser
// recurses once per level, so a request of a few hundred kilobytes of "(" or "not(" overflows the thread's stack and
// a long run of "-" keeps it busy for minutes. Every XPath request of a document checks its expression first.
void checkXPath(const std::wstring& expression);

}  // namespace korvo::plugin::xml
