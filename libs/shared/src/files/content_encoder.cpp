/*
 * Chooses by name how a document's content is written as text: as it is or in base64. The registry
 * is built once from one object of each encoder, keyed by the name the encoder reports. create
 * hands out these shared objects, and encodings lists their names.
 */
#include "shared/content_encoder.h"

#include "shared/base64.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin {

namespace internal {

// The text is the bytes themselves.
class BinaryContentEncoder : public ContentEncoder {
public:
    std::string encoding() const override { return constant::encoding_binary; }
    std::string encode(boost::string_view bytes) const override { return std::string(bytes); }
    std::string decode(boost::string_view text) const override { return std::string(text); }
};

// Base64 text of RFC 4648 without line breaks, read whole as every document's text is.
class Base64ContentEncoder : public ContentEncoder {
public:
    std::string encoding() const override { return constant::encoding_base64; }
    std::string encode(boost::string_view bytes) const override { return base64::encode(bytes); }
    std::string decode(boost::string_view text) const override { return base64::decodeWhole(text); }
};

}  // namespace internal

namespace {

std::map<std::string, boost::shared_ptr<ContentEncoder>> makeRegistry() {
    // The set orders by pointer, so the order of registration is not fixed; it has no effect as
    // long as the names differ.
    const std::set<boost::shared_ptr<ContentEncoder>> encoders = {
        boost::make_shared<internal::Base64ContentEncoder>(),
        boost::make_shared<internal::BinaryContentEncoder>(),
    };
    std::map<std::string, boost::shared_ptr<ContentEncoder>> registry;
    for (const auto& encoder : encoders) {
        registry.emplace(encoder->encoding(), encoder);  // an existing entry is never replaced
    }
    return registry;
}

}  // namespace

// Filled during static initialisation and constant afterwards; another static's initialiser may
// run before it and find it empty.
const ContentEncoder::Registry ContentEncoder::registry_ = makeRegistry();

// An empty name means binary and gets an encoder of its own; an unknown name gives a null pointer,
// which the caller must test for.
boost::shared_ptr<ContentEncoder> ContentEncoder::create(boost::string_view name) {
    if (name.empty()) {
        return boost::make_shared<internal::BinaryContentEncoder>();
    }
    const auto it = registry_.find(std::string(name));
    return it == registry_.end() ? nullptr : it->second;
}

std::set<std::string> ContentEncoder::encodings() {
    std::set<std::string> names;
    for (const auto& entry : registry_) {
        names.insert(entry.first);
    }
    return names;
}

}  // namespace korvo::plugin
