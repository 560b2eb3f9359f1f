/*
 * Serves fixed token data, so that callers of the token interface get the same answers on each
 * call. asToken() hands out the object itself; devices() builds its descriptions through the local
 * device() function, and containers() recognises them again by slot. The remaining queries answer
 * with empty values or false, and nothing passed in is kept.
 */
#include "token_module.h"

#include "crypto_core/device.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::test {
namespace {

boost::shared_ptr<cryptoki::Device> device(const module::IToken* token, unsigned long slot, const std::string& model,
                                           const std::string& serial, const std::string& label) {
    auto made = boost::make_shared<cryptoki::Device>();
    made->token = token;
    made->slot = slot;
    made->model = model;
    made->serial = serial;
    made->label = label;
    made->alias = "rt1";
    // Slot 1 gets the id "Rutoken ECP 3.0 0A1B2C3D"; the alias above is the same for both devices.
    made->id = model + " " + serial;
    return made;
}

}  // namespace

TokenModule::TokenModule() = default;

TokenModule::~TokenModule() = default;

module::IToken* TokenModule::asToken() {
    return this;
}

void TokenModule::initialize(std::string /*name*/) {}

void TokenModule::setCache(bool /*enabled*/, bool reset) const {
    // A call without a reset leaves no trace, whatever the other argument says.
    if (reset) {
        BOOST_LOG_TRIVIAL(info) << "test-token: cache reset";
    }
}

boost::shared_ptr<cryptoki::ICryptoki> TokenModule::cryptoki() const {
    return {};
}

boost::weak_ptr<Session> TokenModule::session() const {
    return session_;
}

std::set<boost::shared_ptr<cryptoki::Device>> TokenModule::devices() const {
    // Each call makes new objects and the set compares pointers, so match devices of two calls by
    // slot, serial or id.
    return {device(this, 1, "Rutoken ECP 3.0", "0A1B2C3D", "Work key"),
            device(this, 2, "Rutoken ECP", "11223344", "Spare")};
}

std::set<std::string> TokenModule::containers(const cryptoki::Device& device) const {
    // Only the slot counts, so a description from an earlier devices() call works too.
    if (device.slot == 1) {
        return {"key-1", "key-2"};
    }
    return {};
}

std::set<boost::shared_ptr<crypto::ICertificate>> TokenModule::certificates(const cryptoki::Device& /*device*/) const {
    return {};
}

bool TokenModule::addCertificate(const cryptoki::Device& /*device*/, const crypto::ICertificate& /*certificate*/,
                                 boost::wstring_view /*container*/) const {
    return false;
}

bool TokenModule::deleteCertificate(const cryptoki::Device& /*device*/,
                                    const crypto::ICertificate& /*certificate*/) const {
    return false;
}

boost::shared_ptr<crypto::ICertificate> TokenModule::findCertificate(
    const cryptoki::Device& /*device*/, const crypto::ICertificate& /*certificate*/) const {
    return {};
}

// The key type behind the pointer is not written, so the caller's variable keeps its value.
boost::optional<std::wstring> TokenModule::findContainer(const cryptoki::Device& /*device*/,
                                                         const crypto::ICertificate& /*certificate*/,
                                                         unsigned long* /*keyType*/) const {
    return boost::none;
}

boost::shared_ptr<crypto::ICsrCreator> TokenModule::createCsr() const {
    return {};
}

boost::shared_ptr<cryptoki::ICryptoki> TokenModule::createCryptoki() const {
    return {};
}

}  // namespace korvo::plugin::test
