/*
 * Creates the hash object, bound to the certificate when one is given and otherwise to this
 * provider; the algorithm is handed on either way.
 */
#include "wincrypt/hash.h"
#include "wincrypt/provider.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::wincrypt {

boost::shared_ptr<crypto::IHash> Provider::hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                boost::string_view algorithm) const {
    if (certificate) {
        return boost::make_shared<Hash>(certificate, algorithm);
    }
    return boost::make_shared<Hash>(*this, algorithm);
}

}  // namespace korvo::plugin::wincrypt
