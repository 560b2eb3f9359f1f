#pragma once

#include <boost/core/noncopyable.hpp>

#include <string>

namespace korvo::plugin::crypto {

// A subject public key; all three texts are bytes owned by the object.
class IPublicKey : private boost::noncopyable {
public:
    virtual ~IPublicKey();

    // OID text of the public-key algorithm.
    virtual const std::string& algObjId() const = 0;
    // DER-encoded algorithm parameters; may be empty.
    virtual const std::string& algParams() const = 0;
    // The key bits.
    virtual const std::string& key() const = 0;
};

}  // namespace korvo::plugin::crypto
