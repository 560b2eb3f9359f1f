#pragma once

#include "crypto_core/forward.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace korvo::plugin::crypto {

// A set of certificates under one name.
class ICertificateStore : private boost::noncopyable {
public:
    // Registry: a named system store; Provider: the certificates of one CSP's containers; Device: one token.
    enum class Type : std::int32_t { Registry = 0, Provider = 2, Device = 3 };

    virtual ~ICertificateStore();

    virtual std::set<boost::shared_ptr<ICertificate>> certificates() const = 0;
    // The store's copy, empty when absent.
    virtual boost::shared_ptr<ICertificate> findCertificate(const ICertificate& certificate) const = 0;
    // Failures are thrown; callers may ignore the result.
    virtual bool addCertificate(const ICertificate& certificate) const = 0;
    virtual bool deleteCertificate(const ICertificate& certificate) const = 0;
    virtual const std::string& name() const = 0;
    virtual Type type() const = 0;
};

}  // namespace korvo::plugin::crypto
