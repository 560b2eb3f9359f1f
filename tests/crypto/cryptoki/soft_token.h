#pragma once

#include "cryptoki/certificate.h"
#include "cryptoki/token.h"
#include "softtoken_fixture.h"

#include "testsupport/log_capture.h"
#include "testsupport/wait_until.h"

#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The token base over the GOST soft token, as a token module makes it, for in-process tests: each test starts on an
// empty storage root with a freshly initialised library (softtoken_test::SoftTokenTest).
namespace korvo::plugin::cryptokitest {

namespace admin = softtoken::admin;
using softtoken_test::root;
using testsupport::waitUntil;

// A token module without the module: its session and its interfaces over the soft token library.
class SoftToken : public cryptoki::Token {
public:
    // The process's session (its PIN cache on) unless another is given.
    SoftToken();
    explicit SoftToken(boost::weak_ptr<Session> session);
    ~SoftToken() override;

    boost::weak_ptr<Session> session() const override { return session_; }
    boost::shared_ptr<cryptoki::ICryptoki> createCryptoki() const override;
    // The product's, as a token module hands them over.
    const crypto::TokenServices& services() const override;

    // How many interfaces createCryptoki made.
    int created() const { return created_.load(); }

    using Token::actualizeCacheSettings;
    using Token::devicesImpl;
    using Token::stopDetection;

private:
    boost::weak_ptr<Session> session_;
    mutable std::atomic<int> created_{0};
};

// The token certificate that the data encode on the device, read as a token module reads it.
boost::shared_ptr<cryptoki::Certificate> tokenCertificate(const boost::shared_ptr<cryptoki::Device>& device,
                                                          const std::string& data);

// The process's session PIN cache flag, set for one test and put back after it.
class CacheSetting {
public:
    explicit CacheSetting(bool enabled);
    ~CacheSetting();

private:
    bool before_;
};

class TokenTest : public softtoken_test::SoftTokenTest {
protected:
    void SetUp() override;

    // A token of that model in the slot, serial "0000000<slot>" and label "Token <slot>".
    static admin::TokenSpec tokenSpec(CK_SLOT_ID slot, const std::string& model);
    // The calls of that PKCS#11 function in the call log.
    std::size_t calls(const std::string& function) const;
    // The thread of each call of that function, in the call log's order.
    std::vector<std::string> callers(const std::string& function) const;
    // The ids of the devices, in set order.
    static std::vector<std::string> ids(const std::set<boost::shared_ptr<cryptoki::Device>>& devices);

    testsupport::LogCapture log;
};

}  // namespace korvo::plugin::cryptokitest
