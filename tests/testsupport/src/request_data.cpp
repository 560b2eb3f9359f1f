/*
 * Builds JSON text for requests by joining strings. Only what passes through jsonText is quoted
 * and escaped; jsonList and JsonObject::json insert their values as they are, so these must
 * already be valid JSON.
 */
#include "testsupport/request_data.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace korvo::plugin::testsupport {

std::string jsonText(boost::string_view text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The explicit length lets the text hold null characters and spares string_view a terminator.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string jsonList(const std::vector<std::string>& values) {
    std::string list;
    for (const std::string& value : values) {
        list += (list.empty() ? "" : ",") + value;
    }
    return "[" + list + "]";
}

JsonObject& JsonObject::text(boost::string_view key, boost::string_view value) {
    return json(key, jsonText(value));
}

JsonObject& JsonObject::json(boost::string_view key, boost::string_view value) {
    // Members keep the order of the calls, and a repeated key appears twice: text("a", "x") then
    // json("b", "1") gives {"a":"x","b":1}.
    members_ += (members_.empty() ? "" : ",") + jsonText(key) + ":" + std::string(value);
    return *this;
}

std::string JsonObject::str() const {
    return "{" + members_ + "}";
}

std::string byPath(boost::string_view path) {
    return JsonObject().text("path", path);
}

}  // namespace korvo::plugin::testsupport
