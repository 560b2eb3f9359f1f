/*
 * Turns the texts of a certificate request into the values needed to create it: lists are split,
 * usage names become bits, empty settings get defaults and a fresh container name is made. The
 * constructor does the whole job in one pass and throws on a key usage text without a known name,
 * on a subject without content and on a missing provider. It also writes to the request it is
 * given, which the caller shares.
 */
#include "crypto_core/csr_creator_params.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/format/records.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/tools.h"
#include "shared/user_agent.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>

namespace korvo::plugin::crypto {

namespace {

constexpr char defaultPolicy[] = "1.2.643.100.113.1";
// The constant is a single character; the added terminator makes it usable as a string of
// separators.
const char separators[] = {plugin::constant::value_separator, '\0'};
const char pairSeparators[] = {plugin::constant::kv_separator, '\0'};

std::vector<std::string> listOf(const std::string& text) {
    // Empty text is answered here, so an unset list has no elements, whatever split makes of empty
    // input.
    return text.empty() ? std::vector<std::string>() : plugin::tools::split(text, separators);
}

// Version 4 (random) UUID text, lower case, from the cryptographic random generator.
std::string randomUuid() {
    std::string bytes = plugin::tools::makeNonce(16);
    // Byte 6 keeps its low four bits and gets the version 4 on top, so 0xAB becomes 0x4B. Byte 8
    // keeps its low six bits below the variant bits 10, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give the usual 8-4-4-4-12 grouping, 36 characters in total.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        // Two digits and the terminator. The cast to unsigned char below matters where char is
        // signed: a negative value would print as ffffffxx and be cut to "ff".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        text += hex;
    }
    return text;
}

// The default key parameter set must suit the provider's key size: the usual 256-bit set unless the provider
// offers no public-key algorithm that takes it, then the first set of an algorithm it does offer.
std::string defaultParamSet(const boost::shared_ptr<IProvider>& provider) {
    const std::string usual = oid::gost2001CryptoProXchA;
    if (!provider) {
        return usual;
    }
    const auto offered = CryptoRegistry(boost::weak_ptr<Session>()).algorithms(*provider);
    if (offered.empty()) {
        return usual;
    }
    // The registry is a temporary, yet the reference outlives it, because the sets are held in a
    // function-local static.
    const auto& sets = CryptoRegistry(boost::weak_ptr<Session>()).impl()->algorithmParamSets();
    const auto suits = [&](const boost::shared_ptr<IProvider::AlgorithmParamSet>& set) {
        // Rows without parameter sets, such as the RSA one, are ruled out here; the dereference of
        // begin() further down relies on it.
        return offered.count(set->publicKeyAlgorithm) != 0 && !set->parameterSets.empty();
    };
    // This pass has to finish before the next one starts. The 512-bit row stands first in the
    // table, so for a provider that offers both key sizes a single loop would pick a 512-bit set
    // although the usual one fits.
    for (const auto& set : sets) {
        if (suits(set) && set->parameterSets.count(usual) != 0) {
            return usual;
        }
    }
    for (const auto& set : sets) {
        if (suits(set)) {
            return *set->parameterSets.begin();
        }
    }
    return usual;
}

// Names that are no key usage are dropped beside ones that are, as senders expect; a text that names no usage at
// all ("abc", a number) would make a request without the usages asked for.
std::uint64_t keyUsageBits(const std::string& text) {
    std::uint64_t bits = 0;
    bool named = false;
    for (const auto& piece : listOf(text)) {
        // Interpreting first makes case, "-" and "_" irrelevant, so several spellings of a usage
        // reach the same entry.
        const auto found = constant::key_usages.left.find(Interpreter::interpret(piece));
        if (found != constant::key_usages.left.end()) {
            bits |= static_cast<std::uint64_t>(found->second);
            named = true;
        }
    }
    // Empty text is no error and gives zero bits. Text that consists of separators alone is not
    // empty and names nothing, so it throws.
    if (!text.empty() && !named) {
        const exception::CryptoException e(exception::CryptoErrors::InvalidCertificateRequestParameters);
        plugin::exception::setValue(e, text);
        KORVO_THROW(e << plugin::exception::Message_(text));
    }
    return bits;
}

// A pair of validity texts: (name, unit or "Days") and (units name, count), or nothing when both are empty.
void appendPeriod(std::vector<std::pair<std::string, std::string>>& pairs, const char* name, const char* unitsName,
                  const std::string& period, const std::string& units) {
    if (period.empty() && units.empty()) {
        return;
    }
    // The unit goes under the first name and the count under the second: an empty period with
    // units "15" under ValidityPeriod gives ("ValidityPeriod", "Days") and ("ValidityPeriodUnits",
    // "15"). A unit without a count passes on an empty count.
    pairs.emplace_back(name, period.empty() ? std::string("Days") : period);
    pairs.emplace_back(unitsName, units);
}

}  // namespace

CsrCreatorParams::CsrCreatorParams(const boost::shared_ptr<IProvider>& provider_,
                                   const boost::shared_ptr<format::CertificateRequest>& request) {
    if (request) {
        provider = provider_;
        // The default is stored in the request itself, so the caller sees which set was chosen. It
        // has to happen before the member is copied from the request below.
        if (request->publicKeyAlgorithmParamSet.empty()) {
            request->publicKeyAlgorithmParamSet = defaultParamSet(provider);
        }
        keyUsage = keyUsageBits(request->keyUsage);
        subject = converter::utf8_to_cp1251(request->subject);
        // Checked on the converted CP1251 text: a subject that yields no name and value pairs is
        // refused.
        if (plugin::tools::split(subject, separators, pairSeparators).empty()) {
            KORVO_THROW(exception::CryptoException(exception::CryptoErrors::InvalidCertificateRequestParameters));
        }
        userPrincipalName = request->userPrincipalName;
        attributeOids = listOf(request->attributeOids);
        extendedKeyUsageOids = listOf(request->extendedKeyUsageOids);
        subjectAlternativeNames = listOf(request->subjectAlternativeNames);
        publicKeyAlgorithmParamSet = request->publicKeyAlgorithmParamSet;
        identificationKind = Interpreter::interpret(request->identificationKind);
        certificatePolicies = listOf(request->certificatePolicies);
        if (certificatePolicies.empty()) {
            certificatePolicies.emplace_back(defaultPolicy);
        }
        appendPeriod(nameValuePairs, "ValidityPeriod", "ValidityPeriodUnits", request->validityPeriod,
                     request->validityPeriodUnits);
        appendPeriod(nameValuePairs, "PrivateKeyValidityPeriod", "PrivateKeyValidityPeriodUnits",
                     request->privateKeyValidityPeriod, request->privateKeyValidityPeriodUnits);
        exportable = converter::to_bool(request->exportable);
        extended = converter::to_bool(request->extended);
    }
    if (provider) {
        subjectSignTool = provider->subjectSignTool().value_or(std::string());
    }
    const std::string prefix = provider ? provider->containerPrefix().value_or(std::string()) : std::string();
    // With the prefix "ab" the name is "ab-" and the UUID; without a prefix the leading dash
    // remains. The random part makes each construction give a new name.
    container = prefix + "-" + randomUuid();
    userAgent = boost::make_shared<UserAgent>();
    // Checked last, so a bad key usage or subject is reported ahead of a missing provider.
    if (!provider) {
        KORVO_THROW(exception::CryptoException(exception::CryptoErrors::ProviderNotFound));
    }
}

}  // namespace korvo::plugin::crypto
