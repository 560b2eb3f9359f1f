#pragma once

#include "cryptoki_abi/pkcs11.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::crypto {
struct CsrCreatorParams;
}  // namespace korvo::plugin::crypto

namespace korvo::plugin::cryptoki {

// The generation mechanism and the two key templates of a new key pair on a token for a certificate request. The
// attribute values point into process-wide constants and into the parameter record (the container name), so this
// is only valid while that record lives.
class CsrParams {
public:
    // One parameter set's mechanism, key type, and DER-encoded parameter-set and digest OIDs.
    struct KeyParams {
        CK_MECHANISM mechanism;
        CK_ATTRIBUTE keyType;
        CK_ATTRIBUTE gostR3410Params;
        CK_ATTRIBUTE gostR3411Params;
    };

    // Clears an exportable flag in the record (keys never leave a token), with a warning. "Crypto" 30007 for an
    // empty parameter set, 30008 for one the table does not hold.
    explicit CsrParams(const boost::shared_ptr<crypto::CsrCreatorParams>& params);

    CK_MECHANISM mechanism;
    std::vector<CK_ATTRIBUTE> privateKeyTemplate;
    std::vector<CK_ATTRIBUTE> publicKeyTemplate;
};

namespace internal {
// The twelve GOST R 34.10 parameter sets by their dotted OID. Built on first use, from constants only, so that it
// holds its values whatever order the sources are initialised in, also for code that runs at start-up.
const std::map<std::string, CsrParams::KeyParams>& keyParamsMap();
// The models whose private keys are made with CKA_DERIVE set (exact model texts).
extern const std::set<std::string> forceEnabledDeriveModels;
}  // namespace internal

}  // namespace korvo::plugin::cryptoki
