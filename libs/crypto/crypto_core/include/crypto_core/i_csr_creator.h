#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace korvo::plugin::crypto {

// Makes one certificate request with a new key pair.
class ICsrCreator {
public:
    // What a creator made; a result with an empty request, container or public key is refused by its caller.
    struct Result {
        std::string request;
        std::string container;
        std::string publicKey;
        bool exportable = false;
    };

    // The call operator comes first in the virtual table, before the destructors.
    virtual boost::shared_ptr<Result> operator()(const boost::shared_ptr<CsrCreatorParams>& params) const = 0;
    virtual ~ICsrCreator();
};

}  // namespace korvo::plugin::crypto
