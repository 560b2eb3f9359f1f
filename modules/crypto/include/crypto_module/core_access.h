#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

// The calls of the method table into the crypto core's registry, factory and tools. Each forwards to the one core
// operation named beside it.
namespace korvo::plugin::module::core {

// crypto::tools::certificateBytes(file): the bytes of the certificate a request names, at most 1 MiB (30014 beyond).
std::string certificateBytes(const FileInfo& file);

// CryptoFactory::impl()->certificate(Params<ICertificate>(no format, raw)): the certificate the bytes encode; the
// back end's error when they encode none.
boost::shared_ptr<crypto::ICertificate> certificate(const std::string& raw);

// crypto::tools::certificate(session, file, store): null when the file has neither path nor content; else the
// certificate of the file's bytes, replaced by the store's copy ("my" for an empty store name) when it has one.
// The store name is CP1251.
boost::shared_ptr<crypto::ICertificate> certificate(const boost::weak_ptr<Session>& session, const FileInfo& file,
                                                    const std::string& store);

// crypto::CryptoRegistry(session).provider(name): the first provider whose name contains the UTF-8 name in any
// letter case; null for an empty name or no match.
boost::shared_ptr<crypto::IProvider> provider(const boost::weak_ptr<Session>& session, const std::string& name);

// cryptoki::Token::provider(session, name): whether the UTF-8 name is that of a token device's provider.
bool tokenProvider(const boost::weak_ptr<Session>& session, const std::string& name);
// cryptoki::Token::provider(session, name): the token device whose provider the UTF-8 name is; null when none.
boost::shared_ptr<cryptoki::Device> tokenDevice(const boost::weak_ptr<Session>& session, const std::string& name);

}  // namespace korvo::plugin::module::core
