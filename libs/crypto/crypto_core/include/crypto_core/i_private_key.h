#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/signed_attribute.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <vector>

namespace korvo::plugin::crypto {

// The private key behind one certificate.
class IPrivateKey : private boost::noncopyable {
public:
    virtual ~IPrivateKey();

    virtual boost::shared_ptr<ICertificate> certificate() const = 0;
    virtual boost::shared_ptr<IProvider> provider() const = 0;
    // Reads the data to its end and writes a CMS signature; `flags` is 0 (attached) or 4 (detached: the data is
    // left out of the output).
    virtual bool sign(std::istream& data, std::ostream& signature, unsigned long flags, ICertificate::Format format,
                      const std::vector<SignedAttribute>& attributes) const = 0;
};

}  // namespace korvo::plugin::crypto
