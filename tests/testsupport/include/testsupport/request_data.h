#pragma once

#include <boost/utility/string_view.hpp>

#include <string>
#include <vector>

// The data of requests as the tests send them, written as JSON text by RapidJSON's writer rather than by the
// binding under test.
namespace korvo::plugin::testsupport {

// The text as a JSON string: quoted, with what JSON escapes escaped.
std::string jsonText(boost::string_view text);

// A JSON list of values that are JSON already.
std::string jsonList(const std::vector<std::string>& values);

// A JSON object, its members in the order they are added.
class JsonObject {
public:
    // A member whose value is the text, as a JSON string.
    JsonObject& text(boost::string_view key, boost::string_view value);
    // A member whose value is JSON already: an object, a list, a number.
    JsonObject& json(boost::string_view key, boost::string_view value);

    std::string str() const;
    operator std::string() const { return str(); }

private:
    std::string members_;
};

// {"path":"<path>"}: a file, a signature or a certificate named by its path.
std::string byPath(boost::string_view path);

}  // namespace korvo::plugin::testsupport
