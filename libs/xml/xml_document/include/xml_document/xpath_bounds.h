#pragma once

#include <string>

namespace korvo::plugin::xml {

// Refuses, with XmlException 31009 and the reason attached, an XPath longer than 4,096 characters or nested deeper
// than 64 (brackets, parentheses and function calls, unary minus signs), before it is parsed: a parser recurses once
// per level, so a request of a few hundred kilobytes of "(" or "not(" would overflow the thread's stack. Every XPath
// request of a document checks its expression first.
void checkXPath(const std::wstring& expression);

}  // namespace korvo::plugin::xml
