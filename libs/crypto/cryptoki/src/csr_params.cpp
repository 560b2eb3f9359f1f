/*
 * Turns a request's parameter-set OID into the mechanism and the two attribute templates that
 * C_GenerateKeyPair takes. A table built once maps each OID to its mechanism, key type and GOST
 * parameters; the CsrParams constructor looks up the row and adds the container name and the usage
 * flags. The attributes hold bare pointers, not copies: the constants they point to last as long
 * as the program, but the key id points into the request's parameters. Those must therefore stay
 * alive and keep their container name unchanged until the key pair has been generated.
 */
#include "cryptoki/csr_params.h"

#include "crypto_core/device.h"
#include "cryptoki/hash.h"

#include "crypto_core/csr_creator_params.h"
#include "crypto_core/i_provider.h"
#include "process/crypto_exception.h"

#include <boost/log/trivial.hpp>
#include <boost/utility/string_view.hpp>

namespace korvo::plugin::cryptoki {
namespace internal {
namespace {

// The GOST extension's vendor-defined values for 512-bit keys.
constexpr CK_MECHANISM_TYPE mechanism_gost_r3410_2012_512_key_pair_gen = 0xD4321005UL;

// CK_ATTRIBUTE needs an address even for a flag or a number, so these values are named objects of
// static lifetime; a local variable would leave the templates with dangling pointers.
const CK_BBOOL attribute_true = CK_TRUE;
const CK_BBOOL attribute_false = CK_FALSE;
const CK_OBJECT_CLASS private_key_object = CKO_PRIVATE_KEY;
const CK_OBJECT_CLASS public_key_object = CKO_PUBLIC_KEY;
const CK_KEY_TYPE key_type_gost_r3410_2012_512 = 0xD4321003UL;
const CK_KEY_TYPE key_type_gost_r3410_2012_256 = CKK_GOSTR3410;
const CK_KEY_TYPE key_type_gost_r3410_2001 = CKK_GOSTR3410;

// Each parameter set's OID and its DER encoding, as CKA_GOSTR3410_PARAMS holds it.
struct ParameterSet {
    const char* oid;
    // The length is given explicitly because the encoding may contain a zero byte: the one for
    // 1.2.643.2.2.36.0 ends in one, and counting up to a terminator would give 8 bytes instead of
    // 9.
    boost::string_view der;
};
constexpr ParameterSet parameterSets[] = {
    {"1.2.643.7.1.2.1.2.1", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x01", 11}},
    {"1.2.643.7.1.2.1.2.2", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x02", 11}},
    {"1.2.643.7.1.2.1.2.3", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x03", 11}},
    {"1.2.643.7.1.2.1.1.1", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x01", 11}},
    {"1.2.643.7.1.2.1.1.2", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x02", 11}},
    {"1.2.643.7.1.2.1.1.3", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x03", 11}},
    {"1.2.643.7.1.2.1.1.4", {"\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x04", 11}},
    {"1.2.643.2.2.35.1", {"\x06\x07\x2A\x85\x03\x02\x02\x23\x01", 9}},
    {"1.2.643.2.2.35.2", {"\x06\x07\x2A\x85\x03\x02\x02\x23\x02", 9}},
    {"1.2.643.2.2.35.3", {"\x06\x07\x2A\x85\x03\x02\x02\x23\x03", 9}},
    {"1.2.643.2.2.36.0", {"\x06\x07\x2A\x85\x03\x02\x02\x24\x00", 9}},
    {"1.2.643.2.2.36.1", {"\x06\x07\x2A\x85\x03\x02\x02\x24\x01", 9}},
};

// PKCS#11 uses one struct for reading and writing attributes, so its pointer is not const. The
// cast is only for templates that the library reads; nothing may write through it, as the targets
// are constants.
CK_ATTRIBUTE constantAttribute(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}

CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, boost::string_view value) {
    return constantAttribute(type, value.data(), static_cast<CK_ULONG>(value.size()));
}

std::map<std::string, CsrParams::KeyParams> makeKeyParams() {
    std::map<std::string, CsrParams::KeyParams> rows;
    for (const ParameterSet& entry : parameterSets) {
        const std::string oid = entry.oid;
        // rfind with position 0 can match only at the start, so this is a prefix test. For
        // example, 1.2.643.7.1.2.1.2.1 is wide, 1.2.643.7.1.2.1.1.1 is tc26, and 1.2.643.2.2.35.1
        // is neither and takes the 2001 key type. A new OID outside both prefixes would also fall
        // into that last group.
        const bool wide = oid.rfind("1.2.643.7.1.2.1.2.", 0) == 0;
        const bool tc26 = oid.rfind("1.2.643.7.1.2.1.1.", 0) == 0;
        const CK_KEY_TYPE* keyType = wide   ? &key_type_gost_r3410_2012_512
                                     : tc26 ? &key_type_gost_r3410_2012_256
                                            : &key_type_gost_r3410_2001;
        const boost::string_view digest =
            wide ? constant::parameters_gost_r3411_2012_512 : constant::parameters_gost_r3411_2012_256;
        CsrParams::KeyParams row{};
        row.mechanism = {wide ? mechanism_gost_r3410_2012_512_key_pair_gen : CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        row.keyType = constantAttribute(CKA_KEY_TYPE, keyType, sizeof(CK_KEY_TYPE));
        row.gostR3410Params = bytesAttribute(CKA_GOSTR3410_PARAMS, entry.der);
        row.gostR3411Params = bytesAttribute(CKA_GOSTR3411_PARAMS, digest);
        // Copying the row copies pointers only; they stay valid because they lead to the constants
        // and not to the local row.
        rows.emplace(oid, row);
    }
    return rows;
}

}  // namespace

// Built on the first call and never changed afterwards, so references to its rows stay valid. C++
// makes the initialisation of a local static thread-safe.
const std::map<std::string, CsrParams::KeyParams>& keyParamsMap() {
    static const std::map<std::string, CsrParams::KeyParams> rows = makeKeyParams();
    return rows;
}

const std::set<std::string> forceEnabledDeriveModels = {"JaCarta GOST 2.0", "Rutoken ECP", "ESMARTToken GOST"};

}  // namespace internal

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The two failures are kept apart: an empty OID means the request named no parameter set, while an
// unknown one is reported with the OID as the exception's value and message.
const CsrParams::KeyParams& keyParamsFromAlgorithmParamSet(const std::string& oid) {
    if (oid.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmParametersNotFound));
    }
    const auto& rows = internal::keyParamsMap();
    const auto row = rows.find(oid);
    if (row == rows.end()) {
        const CryptoException e(CryptoErrors::AlgorithmNotFound);
        plugin::exception::setValue(e, oid);
        e << plugin::exception::Message_(oid);
        KORVO_THROW(e);
    }
    return row->second;
}

}  // namespace

// Requires non-null params; CsrCreator checks that before it constructs this object.
CsrParams::CsrParams(const boost::shared_ptr<crypto::CsrCreatorParams>& params) {
    using internal::constantAttribute;
    if (params->exportable) {
        BOOST_LOG_TRIVIAL(warning) << "cryptoki: csr.param.exportable=true unsupported, switch to false";
        // The change is made in the caller's own parameters, so the exportable flag that
        // CsrCreator later copies into its result is false as well.
        params->exportable = false;
    }
    const KeyParams& row = keyParamsFromAlgorithmParamSet(params->publicKeyAlgorithmParamSet);
    mechanism = row.mechanism;
    // Both halves of the pair get the same CKA_ID, the container name, which ties the public key
    // to its private key.
    const CK_ATTRIBUTE id = internal::bytesAttribute(CKA_ID, params->container);
    const CK_ULONG flag = sizeof(CK_BBOOL);
    const CK_ULONG number = sizeof(CK_ULONG);
    privateKeyTemplate = {
        id,
        constantAttribute(CKA_CLASS, &internal::private_key_object, number),
        constantAttribute(CKA_TOKEN, &internal::attribute_true, flag),
        constantAttribute(CKA_PRIVATE, &internal::attribute_true, flag),
        constantAttribute(CKA_UNWRAP, &internal::attribute_true, flag),
        constantAttribute(CKA_SIGN, &internal::attribute_true, flag),
        row.keyType,
        row.gostR3410Params,
        row.gostR3411Params,
        // The private value never leaves the token, whatever the token's defaults are.
        constantAttribute(CKA_SENSITIVE, &internal::attribute_true, flag),
        constantAttribute(CKA_EXTRACTABLE, &internal::attribute_false, flag),
    };
    publicKeyTemplate = {
        id,
        constantAttribute(CKA_CLASS, &internal::public_key_object, number),
        constantAttribute(CKA_TOKEN, &internal::attribute_true, flag),
        constantAttribute(CKA_WRAP, &internal::attribute_true, flag),
        constantAttribute(CKA_PRIVATE, &internal::attribute_false, flag),
        row.keyType,
        row.gostR3410Params,
        row.gostR3411Params,
    };
    const auto device = params->provider ? params->provider->device() : nullptr;
    // The model must equal a listed name exactly. Without a provider or a device the attribute is
    // left out and the token's own default applies.
    if (device && internal::forceEnabledDeriveModels.count(device->model) != 0) {
        privateKeyTemplate.push_back(constantAttribute(CKA_DERIVE, &internal::attribute_true, flag));
    }
}

}  // namespace korvo::plugin::cryptoki
