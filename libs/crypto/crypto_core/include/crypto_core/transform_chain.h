#pragma once

#include "shared/json/binding.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvo::plugin::crypto {

// The transforms of an XML signature's main Reference as a request or a signer names them (URIs, or the aliases of
// crypto_core/xml_transforms.h), in the order given, each text once: a repeat keeps its first place. The order
// survives reading and writing a request. Signing ranks the chain by the transforms' places (enveloped first, SMEV
// last), keeping the order given within a place: an order outside that rank is ranked, not refused, as it was when a
// chain was kept in the sort order of its texts, which requests that list the transforms in any order rely on.
class TransformChain {
public:
    using const_iterator = std::vector<std::string>::const_iterator;

    TransformChain() = default;
    TransformChain(std::initializer_list<std::string> texts);

    // Appends the text unless the chain holds it already; whether it was appended.
    bool add(std::string text);
    void clear();

    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const;
    bool empty() const;

    friend bool operator==(const TransformChain& a, const TransformChain& b) { return a.texts_ == b.texts_; }
    friend bool operator!=(const TransformChain& a, const TransformChain& b) { return !(a == b); }

private:
    std::vector<std::string> texts_;
    std::unordered_set<std::string> held_;  // the same texts, so that a long chain is read in linear time
};

// The JSON form of a chain: an array of texts in its order. Any other value is the error it was when the chain was a
// set ("value can't be deserialized into std::set-like container!"): the error texts are read by peers.
void read_json_value(TransformChain& chain, const rapidjson::Value& json);
void write_json_value(const TransformChain& chain, json_dto::writer_t& writer);

}  // namespace korvo::plugin::crypto
