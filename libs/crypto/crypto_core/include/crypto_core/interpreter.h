#pragma once

#include "shared/json/binding.h"
#include "shared/message.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <string>
#include <utility>

namespace korvo::plugin::crypto {

// Turns the loose names of requests into the one canonical value the crypto code compares with: OIDs for name
// attributes, parameter sets and signed attributes, URIs for XML transforms, fixed words for hashes, key usages,
// identification kinds, ASN.1 types, stores and XML signature kinds, fixed model names for tokens.
class Interpreter {
public:
    // The canonical value of an alias ("-" and "_" dropped, ASCII letters folded), else the alias unchanged.
    // `changed`, when given, tells whether the result differs from the alias.
    static std::string interpret(boost::string_view alias, bool* changed = nullptr);

    // The record that the message's method data holds, or an empty pointer when it cannot be read.
    template <class T>
    static boost::shared_ptr<T> interpret(const boost::shared_ptr<plugin::format::Message>& message) {
        try {
            return boost::shared_ptr<T>(new T(json_dto::from_json<T>(message->method.data)));
        } catch (...) {
            return {};
        }
    }
};

}  // namespace korvo::plugin::crypto
