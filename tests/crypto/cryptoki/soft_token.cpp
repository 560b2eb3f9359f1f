/*
 * Runs the product's token base in process over the soft token library, with the session and the
 * interface factory supplied by the test. SoftToken counts the interfaces it makes, so a test can
 * see a reset from outside. TokenTest turns on the library's call log, and its helpers read that
 * log as text, which is how tests judge what reached the token. The session and its cache belong
 * to the whole process, so CacheSetting restores the flag it changes.
 */
#include "soft_token.h"

#include "crypto_core/device.h"
#include "crypto_select/token_services.h"
#include "soft_cryptoki.h"

#include "session/session.h"
#include "shared/cache.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <sstream>

namespace korvo::plugin::cryptokitest {

SoftToken::SoftToken() : SoftToken(Session::instance()) {}

SoftToken::SoftToken(boost::weak_ptr<Session> session) : session_(std::move(session)) {}

SoftToken::~SoftToken() {
    // The watch thread uses this class's overrides and members, so it has to end before they are
    // destroyed; the base destructor would be too late.
    stopDetection();
}

boost::shared_ptr<cryptoki::ICryptoki> SoftToken::createCryptoki() const {
    // Atomic because the watch thread can make interfaces while a test reads the count.
    ++created_;
    return boost::make_shared<tokenmodule::SoftCryptoki>();
}

const crypto::TokenServices& SoftToken::services() const {
    return crypto::tokenServices();
}

boost::shared_ptr<cryptoki::Certificate> tokenCertificate(const boost::shared_ptr<cryptoki::Device>& device,
                                                          const std::string& data) {
    return boost::make_shared<cryptoki::Certificate>(device, crypto::tokenServices().certificate(data));
}

CacheSetting::CacheSetting(bool enabled) : before_(Session::instance()->cache().enabled) {
    Session::instance()->cache().enabled = enabled;
}

CacheSetting::~CacheSetting() {
    Session::instance()->cache().enabled = before_;
}

void TokenTest::SetUp() {
    // The base goes first, as it prepares the storage root used next.
    SoftTokenTest::SetUp();
    root().setCallLog(true);
    // The session first: its module walk logs lines of its own.
    Session::instance();
    log.clear();
}

admin::TokenSpec TokenTest::tokenSpec(CK_SLOT_ID slot, const std::string& model) {
    admin::TokenSpec spec = neutralToken(slot);
    spec.model = model;
    spec.serial = "0000000" + std::to_string(slot);
    spec.label = "Token " + std::to_string(slot);
    return spec;
}

std::size_t TokenTest::calls(const std::string& function) const {
    const auto lines = callLog();
    return std::count_if(lines.begin(), lines.end(), [&function](const std::string& line) {
        // The spaces on both sides match whole names: C_Sign does not count C_SignInit.
        return line.find(" " + function + " ") != std::string::npos;
    });
}

std::vector<std::string> TokenTest::callers(const std::string& function) const {
    std::vector<std::string> threads;
    for (const std::string& line : callLog()) {
        // "<pid> <tid> <function> <arguments> -> <rv>"
        std::istringstream fields(line);
        std::string pid;
        std::string thread;
        std::string called;
        if (fields >> pid >> thread >> called && called == function) {
            threads.push_back(thread);
        }
    }
    return threads;
}

std::vector<std::string> TokenTest::ids(const std::set<boost::shared_ptr<cryptoki::Device>>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) {
        result.push_back(device->id);
    }
    return result;
}

}  // namespace korvo::plugin::cryptokitest
