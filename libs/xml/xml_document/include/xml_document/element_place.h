#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <boost/utility/string_view.hpp>

#include <cstddef>
#include <optional>

namespace korvo::plugin::xml {

// A place in a document's text as the parser counts it: line and column from 1, every line end one (CR LF, a lone CR;
// a document of XML 1.1, which has more, is refused), a column for each UTF-16 unit (two for a character above
// U+FFFF), a byte-order mark not counted, a reference counted as written.
struct TextPlace {
    XMLFileLoc line = 0;
    XMLFileLoc column = 0;

    friend bool operator==(const TextPlace& a, const TextPlace& b) { return a.line == b.line && a.column == b.column; }
};

// Where an element stands in its document: just after the ">" that ends its start tag, and just after the ">" of its
// end tag. For an empty element ("<name/>") both are just after its "/>".
struct ElementPlace {
    TextPlace contentStart;
    TextPlace end;
};

// The place of the document's element that is the `order`-th (from 0, the document element) in document order, as the
// parser reads the document: with XmlDocument's parser set-up, bounds and failures (ApplicationException 20001 for no
// bytes, XmlException 31006 for a document it refuses). None when the document has fewer elements.
std::optional<ElementPlace> elementPlace(boost::string_view bytes, std::size_t order);

}  // namespace korvo::plugin::xml
