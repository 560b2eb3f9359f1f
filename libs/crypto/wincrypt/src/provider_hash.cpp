#include "wincrypt/provider.h"

#include "shared/exception.h"

namespace korvo::plugin::wincrypt {

boost::shared_ptr<crypto::IHash> Provider::hash(const boost::shared_ptr<crypto::ICertificate>&,
                                                boost::string_view) const {
    // The back end has no hash class yet: say so with a code rather than hand out nothing.
    KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::notImplemented));
}

}  // namespace korvo::plugin::wincrypt
