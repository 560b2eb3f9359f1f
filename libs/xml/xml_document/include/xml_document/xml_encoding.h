#pragma once

namespace korvo::plugin::xml {

// The encodings a document is written in; the declared encoding of an input maps to one of them.
enum class XmlEncoding { Windows1251 = 0, Utf8 = 1, Utf16 = 2 };

}  // namespace korvo::plugin::xml
