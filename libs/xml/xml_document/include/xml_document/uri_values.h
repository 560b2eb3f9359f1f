#pragma once

#include "xml_document/id_set.h"

namespace korvo::plugin::xml {

// The values of the attributes named "URI" (without a prefix) in a document's start tags, as the scan before the
// parse reads them for a reader that asks: what a check of signatures may prepare for in its one reading. They
// decide nothing; a value written with a reference or a character outside ASCII is not among them.
struct UriValues {
    // Whether one of them is empty (a Reference to the whole document).
    bool empty = false;
    // Of each value "#id" of printable ASCII characters (no "&"), the id, each once.
    IdSet ids;
};

}  // namespace korvo::plugin::xml
