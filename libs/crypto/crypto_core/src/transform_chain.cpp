/*
 * Keeps an ordered list of distinct texts and reads and writes it as a JSON array. The order lives
 * in texts_, while held_ tells whether a text is already there; add and clear change both
 * together, and iteration, size and output use texts_ alone.
 */
#include "crypto_core/transform_chain.h"

#include <utility>

namespace korvo::plugin::crypto {

TransformChain::TransformChain(std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) {
        add(text);
    }
}

bool TransformChain::add(std::string text) {
    // The set takes a copy, so the text can still be moved into the list below. Adding A, B, A
    // keeps A, B and returns false for the last.
    if (!held_.insert(text).second) {
        return false;
    }
    texts_.push_back(std::move(text));
    return true;
}

void TransformChain::clear() {
    texts_.clear();
    held_.clear();
}

TransformChain::const_iterator TransformChain::begin() const {
    return texts_.begin();
}

TransformChain::const_iterator TransformChain::end() const {
    return texts_.end();
}

std::size_t TransformChain::size() const {
    return texts_.size();
}

bool TransformChain::empty() const {
    return texts_.empty();
}

void read_json_value(TransformChain& chain, const rapidjson::Value& json) {
    if (!json.IsArray()) {
        json_dto::detail::throw_not_set();
    }
    chain.clear();
    for (const auto& element : json.GetArray()) {
        std::string text;
        json_dto::read_json_value(text, element);
        chain.add(std::move(text));
    }
}

void write_json_value(const TransformChain& chain, json_dto::writer_t& writer) {
    writer.StartArray();
    for (const std::string& text : chain) {
        json_dto::write_json_value(text, writer);
    }
    writer.EndArray();
}

}  // namespace korvo::plugin::crypto
