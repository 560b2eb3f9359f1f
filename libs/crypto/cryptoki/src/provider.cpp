/*
 * Describes one token device as a crypto provider: its name, type, containers, certificates and
 * algorithms, and the hash objects that work on it. The name comes from the device's id, while the
 * type, the sign tool and the container prefix come from a registry row looked up by that id.
 * Containers and certificates are read from the token at each call. The device may be null; most
 * queries then return an empty result, but algorithms() throws.
 */
#include "cryptoki/provider.h"

#include "crypto_core/device.h"
#include "cryptoki/checked.h"
#include "cryptoki/hash.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"

#include "crypto_core/crypto_registry.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "shared/cp1251.h"
#include "shared/modules/token.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

namespace korvo::plugin::cryptoki {

namespace constant {
// The three digest OIDs here are the keys that Hash looks up in its own tables, so the two files
// must agree on both the mechanism numbers and the names.
const std::map<CK_MECHANISM_TYPE, std::string> mechanism_types = {
    {CKM_SHA256, "sha256"},
    {CKM_GOSTR3411, "1.2.643.2.2.9"},
    {0xD4321012, "1.2.643.7.1.1.2.2"},
    {0xD4321013, "1.2.643.7.1.1.2.3"},
    {CKM_GOSTR3410, "1.2.643.2.2.3"},
    {0xD4321006, "1.2.643.7.1.1.3.3"},
};
}  // namespace constant

namespace {

// The provider-table family of the Rutoken rows.
constexpr crypto::IProvider::Family rutokenFamily = 0;

}  // namespace

Provider::Provider(boost::shared_ptr<Device> device) : device_(std::move(device)) {
    // Without a device the name keeps its initial value, and row() below finds nothing, so the
    // type does too.
    if (device_) {
        // The name the device's view shows as "provider", so that a request finds the provider by it.
        name_ = converter::utf8_to_utf16(toUtf8(device_->id));
    }
    if (const auto info = row()) {
        type_ = info->type;
    }
}

Provider::~Provider() = default;

// Searches the registry at every call and keeps nothing. An empty result means either no device or
// no row for its id, and callers must test for it.
boost::shared_ptr<crypto::IProvider::Info> Provider::row() const {
    if (!device_) {
        return {};
    }
    // The table reads the token's own CP1251 bytes. A byte that the code page lacks (0x98) is part of no row's name,
    // and would only make the lookup fail: it is looked up as a character no row has.
    std::string id = device_->id;
    // Works on a copy, so the device's id, from which the name is made, keeps its original bytes.
    std::replace_if(
        id.begin(), id.end(),
        [](char byte) { return cp1251::to_code_point(static_cast<unsigned char>(byte)) == cp1251::none; }, '?');
    return crypto::CryptoRegistry(boost::weak_ptr<Session>()).impl()->providerInfo(id);
}

boost::optional<std::string> Provider::subjectSignTool() const {
    const auto info = row();
    if (!info) {
        return boost::none;
    }
    // Only the first character of the firmware text is compared: one beginning with 3 gets the
    // fixed name, one beginning with 2 gets the name in the row. The empty test must come first,
    // because the next condition reads that character.
    if (info->family == rutokenFamily && device_ && !device_->firmwareVersion.empty() &&
        device_->firmwareVersion[0] > '2') {
        return std::string("Рутокен ЭЦП 3.0");
    }
    return info->subjectSignTool;
}

boost::optional<std::string> Provider::containerPrefix() const {
    const auto info = row();
    if (!info) {
        return boost::none;
    }
    return info->containerPrefix;
}

// Lists the devices anew and does not use this object's own device. The set compares pointers, not
// names, so providers from two calls are never equal even when they stand for the same token.
std::set<boost::shared_ptr<crypto::IProvider>> Provider::providers(const boost::weak_ptr<Session>& session) const {
    std::set<boost::shared_ptr<crypto::IProvider>> result;
    for (const auto& device : Token::devices(session, "")) {
        const auto provider = boost::make_shared<Provider>(device);
        result.insert(provider);
        BOOST_LOG_TRIVIAL(info) << "cryptoki: found provider: " << converter::utf16_to_utf8(provider->name())
                                << ", type: " << provider->type();
    }
    return result;
}

std::set<std::wstring> Provider::containers() const {
    std::set<std::wstring> result;
    if (!device_ || device_->token == nullptr) {
        return result;
    }
    for (const auto& name : device_->token->containers(*device_)) {
        result.insert(converter::utf8_to_utf16(name));
    }
    return result;
}

std::set<std::string> Provider::algorithms() const {
    std::set<std::string> result;
    const auto library = device_ && device_->token != nullptr ? device_->token->cryptoki() : nullptr;
    if (!library) {
        // No library is an error here, unlike in containers(), so that a caller can tell an
        // unreachable token from one that offers no known algorithm.
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::DeviceNotFound));
    }
    CK_ULONG count = 0;
    KORVO_CRYPTOKI_CHECK(library->C_GetMechanismList(device_->slot, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    // With no mechanisms the vector is empty and has no buffer to pass; a null pointer would only
    // ask for the count again.
    if (count != 0) {
        KORVO_CRYPTOKI_CHECK(library->C_GetMechanismList(device_->slot, mechanisms.data(), &count));
        mechanisms.resize(std::min<CK_ULONG>(count, mechanisms.size()));
    }
    for (const CK_MECHANISM_TYPE mechanism : mechanisms) {
        std::ostringstream text;
        text << std::hex << mechanism;
        BOOST_LOG_TRIVIAL(info) << "cryptoki: receive algorithm: " << text.str();
        // A mechanism missing from the table is logged and left out. For example, 0xD4321012 is
        // logged as d4321012 and returned as 1.2.643.7.1.1.2.2.
        const auto known = constant::mechanism_types.find(mechanism);
        if (known != constant::mechanism_types.end()) {
            result.insert(known->second);
        }
    }
    return result;
}

std::set<boost::shared_ptr<crypto::ICertificate>> Provider::certificates() const {
    if (!device_ || device_->token == nullptr) {
        return {};
    }
    return device_->token->certificates(*device_);
}

boost::shared_ptr<const crypto::PublicKey> Provider::publicKey() const {
    return {};
}

boost::shared_ptr<Device> Provider::device() const {
    return device_;
}

boost::shared_ptr<crypto::ICertificate> Provider::certificate(
    const boost::shared_ptr<crypto::ICertificate>& /*certificate*/) const {
    return {};
}

// The certificate may be null, and the Hash then makes a digest without a signature. Nothing is
// checked against the token here: an unsupported algorithm shows up only in Hash::create().
boost::shared_ptr<crypto::IHash> Provider::hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                boost::string_view algorithm) const {
    if (!device_) {
        return {};
    }
    return boost::make_shared<Hash>(device_, certificate, algorithm);
}

const crypto::IProvider::Type& Provider::type() const {
    return type_;
}

const std::wstring& Provider::name() const {
    return name_;
}

boost::optional<std::wstring> Provider::container() const {
    return boost::none;
}

boost::optional<std::wstring> Provider::container(const boost::shared_ptr<const crypto::PublicKey>& /*key*/) const {
    return boost::none;
}

// Always returns a text. Without a device both labels remain and the version after each is empty.
boost::optional<std::wstring> Provider::version() const {
    const std::string hardware = device_ ? device_->hardwareVersion : std::string();
    const std::string firmware = device_ ? device_->firmwareVersion : std::string();
    return converter::utf8_to_utf16("hardware version: " + hardware + " " + "firmware version: " + firmware);
}

}  // namespace korvo::plugin::cryptoki
