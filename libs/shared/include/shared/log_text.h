#pragma once

#include <boost/utility/string_view.hpp>

#include <string>

namespace korvo::plugin::converter {

// A text from outside (a request, a header) made safe for one log line: control characters are escaped ("\n",
// "\r", other C0 bytes and DEL as "\xNN", C1 characters as "\u00NN"), so no peer can end a line and forge the next
// one. Tabs, which end no line and which our own exception texts use, and everything else, invalid UTF-8 included,
// are kept byte for byte.
std::string to_log_text(boost::string_view text);

}  // namespace korvo::plugin::converter
