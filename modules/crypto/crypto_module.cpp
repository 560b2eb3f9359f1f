#include "crypto_module.h"

#include "crypto_module/methods.h"
#include "crypto_module/output_recovery.h"

#include "shared/config.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_signature_initializer.h"

namespace korvo::plugin::module {

// The XML platforms, then the signature library with the GOST handlers, run from the first module object to the end
// of the process. A failed start propagates, and the next construction tries again. The session makes the module
// before any request comes: what requests of a host that was killed left half written is undone first, once.
Crypto::Crypto() {
    static const xml::XmlGlobalInitializer platforms;
    static const xml::XmlSignatureInitializer signatures;
    static const bool recovered = (recoverOutputs(), true);
    static_cast<void>(recovered);
}

Crypto::~Crypto() = default;

ICrypto* Crypto::asCrypto() {
    return this;
}

IHandler* Crypto::asHandler() {
    return this;
}

std::string Crypto::type() const {
    return config_ ? config_->format.type : std::string();
}

// A new map on every call; the handler fills its own map from it once, under its lock. Each entry holds the
// module's address only and reads the session pointer that init stored when it is called.
IHandler::MethodRegistry Crypto::methodRegistry() const {
    using MessagePtr = method::MessagePtr;
    MethodRegistry methods;
    methods.emplace("providers", [this](const MessagePtr& m) { return method::providers(session_, m); });
    methods.emplace("tokens", [this](const MessagePtr& m) { return method::tokens(session_, m); });
    methods.emplace("certificates", [this](const MessagePtr& m) { return method::certificates(session_, m); });
    methods.emplace("addCertificate", [this](const MessagePtr& m) { return method::addCertificate(session_, m); });
    methods.emplace("deleteCertificate",
                    [this](const MessagePtr& m) { return method::deleteCertificate(session_, m); });
    methods.emplace("certificateFields",
                    [this](const MessagePtr& m) { return method::certificateFields(session_, m); });
    methods.emplace("certificateRequest",
                    [this](const MessagePtr& m) { return method::certificateRequest(session_, m); });
    // The settings are read at each call, from the configuration init stored.
    methods.emplace("signature", [this](const MessagePtr& m) {
        return method::signature(session_, m, Settings::fromConfig(config_.get()));
    });
    methods.emplace("signatureV2", [this](const MessagePtr& m) {
        return method::signatureV2(session_, m, Settings::fromConfig(config_.get()));
    });
    methods.emplace("verifySignature", [this](const MessagePtr& m) { return method::verifySignature(session_, m); });
    methods.emplace("normalize", [](const MessagePtr& m) { return method::normalize(m); });
    methods.emplace("hash", [this](const MessagePtr& m) { return method::hash(session_, m); });
    methods.emplace("algorithms", [this](const MessagePtr& m) { return method::algorithms(session_, m); });
    return methods;
}

}  // namespace korvo::plugin::module
