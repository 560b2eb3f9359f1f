#pragma once

#include "crypto_module/settings.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace korvo::plugin {

class Session;

namespace format {
struct Message;
}  // namespace format

// The bodies of the crypto module's thirteen methods, one per entry of the method table. Each reads the method
// data as its method expects, checks what the method checks itself, converts the texts that go on in CP1251,
// calls the operation with the session pointer as it is (the operation decides whether it needs the session)
// and returns the result as text. Errors pass out unchanged; nothing is kept between calls.
namespace module::method {

using MessagePtr = boost::shared_ptr<format::Message>;

std::string providers(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string tokens(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string certificates(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string addCertificate(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string deleteCertificate(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string certificateFields(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string certificateRequest(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string signature(const boost::weak_ptr<Session>& session, const MessagePtr& message,
                      const Settings& settings = {});
std::string signatureV2(const boost::weak_ptr<Session>& session, const MessagePtr& message,
                        const Settings& settings = {});
std::string verifySignature(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string normalize(const MessagePtr& message);
std::string hash(const boost::weak_ptr<Session>& session, const MessagePtr& message);
std::string algorithms(const boost::weak_ptr<Session>& session, const MessagePtr& message);

}  // namespace module::method
}  // namespace korvo::plugin
