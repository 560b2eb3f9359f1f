/*
 * Turns providers, devices and certificates into text in two ways. For field filters, an object's
 * JSON view is serialized, parsed back and flattened into a map from key to string, so a filter
 * sees the same values as the JSON. For a listing, the objects are wrapped in views and the whole
 * set is written as one JSON text.
 */
#include "crypto_module/listing.h"

#include "crypto_core/device.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"

#include "shared/constants.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace korvo::plugin {

namespace json_dto {
namespace {

// Empty keys ask for every member of the view. Otherwise a key the view lacks is left out of the
// map rather than stored as empty text, so a caller can tell a missing field from an empty one.
template <class View>
FlatMap flatMap(const View& view, const std::set<std::string>& keys) {
    rapidjson::Document document;
    parse(document, to_json(view));
    FlatMap result;
    if (keys.empty()) {
        for (const auto& member : document.GetObject()) {
            result.emplace(std::string(member.name.GetString(), member.name.GetStringLength()), flatten(member.value));
        }
        return result;
    }
    for (const std::string& key : keys) {
        const auto found = detail::find_member(document, key);
        if (found != document.MemberEnd()) {
            result.emplace(key, flatten(found->value));
        }
    }
    return result;
}

}  // namespace

// A string goes out without quotes; numbers, booleans, null and objects are written as JSON. An
// array is its elements flattened in turn, each followed by the separator, the last one too: two
// elements give two separators, and an empty array gives empty text.
std::string flatten(const rapidjson::Value& value) {
    if (value.IsString()) {
        return std::string(value.GetString(), value.GetStringLength());
    }
    if (value.IsArray()) {
        std::string text;
        for (const auto& element : value.GetArray()) {
            text += flatten(element);
            text += constant::value_separator;
        }
        return text;
    }
    rapidjson::StringBuffer buffer;
    writer_t writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

FlatMap to_wrapper(const crypto::IProvider& provider, const std::set<std::string>& keys) {
    return flatMap(Wrapper<crypto::IProvider>(provider), keys);
}

FlatMap to_wrapper(const cryptoki::Device& device, const std::set<std::string>& keys) {
    return flatMap(Wrapper<cryptoki::Device>(device), keys);
}

FlatMap to_wrapper(const crypto::ICertificate& certificate, const std::set<std::string>& keys) {
    return flatMap(Wrapper<crypto::ICertificate>(certificate), keys);
}

}  // namespace json_dto

namespace module {
namespace {

// The set is ordered by the views and not by the pointers, so objects whose views compare equal
// are written once.
template <class Object>
std::string viewsJson(const std::set<boost::shared_ptr<Object>>& objects) {
    std::set<Wrapper<Object>> views;
    for (const auto& object : objects) {
        if (object) {
            views.insert(Wrapper<Object>(*object));
        }
    }
    return json_dto::to_json(views);
}

}  // namespace

std::string toJson(const std::set<boost::shared_ptr<crypto::IProvider>>& providers) {
    return viewsJson(providers);
}

std::string toJson(const std::set<boost::shared_ptr<cryptoki::Device>>& devices) {
    return viewsJson(devices);
}

std::string toJson(const std::set<boost::shared_ptr<crypto::ICertificate>>& certificates) {
    return viewsJson(certificates);
}

}  // namespace module
}  // namespace korvo::plugin
