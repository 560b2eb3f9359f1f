// The chain engine over the stores and the CRL folder: for each fixture openssl verify -crl_check_all passes
// exactly where CertGetCertificateChain reports no error bit, and each failure has its bit.
#include "capi_fixture.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::capi_test {
namespace {

// Most calls here use these flags; a test that passes 0 instead gets a chain with no revocation
// check at all.
constexpr DWORD kDefaultFlags = 0x80000004;  // revocation from the cache only, as the back end asks

// Each fixture is built twice over: as containers, stores and CRLs for the library, and as DER and
// PEM files in the work folder for openssl. The helpers depend on order: an issuer's container
// must exist before a certificate or CRL is issued from it, and issue() must have written a file
// before addToStore() or joined() reads it.
class CapiChains : public CapiTest {
protected:
    // A container and a certificate for its key, issued by `issuer` (empty: self-signed) and stored with it.
    Bytes issue(const std::string& name, const std::string& issuer, const std::string& extra = {}) {
        // One name serves as container, common name and file stem, so issue("Inter", "Root") signs
        // with the key in container Root and leaves Inter.der and Inter.pem.
        makeContainer(80, name);
        // With an empty issuer the issuer parameters are left out and the certificate is
        // self-signed. The extra text is appended as it stands, so it may hold several parameters
        // parted by spaces.
        const std::string command = "container.issue type=80 name=" + name + " subject=CN=" + name + " store=1" +
                                    (issuer.empty() ? "" : " issuer-type=80 issuer-name=" + issuer) +
                                    (extra.empty() ? "" : " " + extra);
        const ControlResult issued = control(command);
        // An ASSERT macro can't be used in a function that returns a value, so a failure is
        // recorded here and the helper runs on.
        EXPECT_EQ(issued.code, 0u) << command << ": " << issued.output;
        const Bytes der = toBytes(issued.output);
        writeWork(name + ".der", der);
        // The DER file keeps the exact bytes that the tests later compare with chain elements; the
        // PEM copy is for openssl and for joined().
        EXPECT_EQ(openssl({"x509", "-inform", "DER", "-in", name + ".der", "-out", name + ".pem"}).exitCode, 0);
        return der;
    }
    void addToStore(const std::string& store, const std::string& name) {
        controlOk("store.add store=" + store, toString(readWork(name + ".der")));
    }
    // The ASSERTs leave only this helper, not the calling test. A file name reaches crls_ only
    // after its CRL was issued and converted.
    void crl(const std::string& issuer, const std::string& revoked = {}) {
        const ControlResult issued =
            control("crl.issue issuer-type=80 issuer-name=" + issuer + (revoked.empty() ? "" : " revoke=" + revoked));
        ASSERT_EQ(issued.code, 0u) << issued.output;
        writeWork(issuer + ".crl", toBytes(issued.output));
        ASSERT_EQ(openssl({"crl", "-inform", "DER", "-in", issuer + ".crl", "-out", issuer + ".crl.pem"}).exitCode, 0);
        crls_.push_back(issuer + ".crl.pem");
    }
    // All the PEM files named, in one file.
    std::string joined(const std::string& file, const std::vector<std::string>& parts) const {
        // PEM blocks carry their own begin and end lines, so plain concatenation gives a file from
        // which openssl reads every object.
        std::string text;
        for (const std::string& part : parts) {
            text += testsupport::readFile(work(part));
        }
        testsupport::writeFile(work(file), text);
        return file;
    }

    // A copy of the chain context's contents, usable after the context is freed. The three vectors
    // share an index, and index 0 is the end certificate.
    struct Chain {
        DWORD errors = 0;
        std::vector<Bytes> elements;
        std::vector<DWORD> elementErrors;
        std::vector<DWORD> elementInfo;
    };
    // Builds a chain for one certificate, checks the rules that hold for every chain, and returns
    // a copy. A null time means the present, and null parameters mean a structure with nothing but
    // its size set.
    static Chain chainOf(const Bytes& der, DWORD flags = kDefaultFlags, FILETIME* time = nullptr,
                         HCERTSTORE additional = nullptr, CERT_CHAIN_PARA* parameters = nullptr) {
        Chain result;
        const PCCERT_CONTEXT certificate =
            capi().CertCreateCertificateContext(0x10001, der.data(), static_cast<DWORD>(der.size()));
        CERT_CHAIN_PARA defaults{};
        defaults.size = sizeof defaults;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(capi().CertGetCertificateChain(nullptr, certificate, time, additional,
                                                   parameters != nullptr ? parameters : &defaults, flags, nullptr,
                                                   &chain))
            << std::hex << capi().GetLastError();
        // Everything is copied out before CertFreeCertificateChain, because the element contexts
        // are reached through the chain.
        if (chain != nullptr) {
            result.errors = chain->trustStatus.errorStatus;
            EXPECT_EQ(chain->chainCount, 1u);
            const CERT_SIMPLE_CHAIN* simple = chain->chains[0];
            EXPECT_EQ(simple->trustStatus.errorStatus, result.errors);
            DWORD joinedErrors = 0;
            for (DWORD i = 0; i < simple->elementCount; ++i) {
                const CERT_CHAIN_ELEMENT* element = simple->elements[i];
                EXPECT_EQ(element->size, sizeof(CERT_CHAIN_ELEMENT));
                result.elements.emplace_back(element->certificate->encoded,
                                             element->certificate->encoded + element->certificate->encodedLength);
                result.elementErrors.push_back(element->trustStatus.errorStatus);
                result.elementInfo.push_back(element->trustStatus.infoStatus);
                joinedErrors |= element->trustStatus.errorStatus;
            }
            // No error may stand in the chain's status alone: with CERT_TRUST_IS_REVOKED on the
            // first element and 0 on the other two, the whole chain must read
            // CERT_TRUST_IS_REVOKED.
            EXPECT_EQ(joinedErrors, result.errors) << "the chain's status is the elements' together";
            EXPECT_EQ(simple->elements[0]->certificate, certificate) << "the caller's context, one more reference";
            capi().CertFreeCertificateChain(chain);
        }
        // This must still succeed after the chain is gone: freeing the chain may drop only the
        // reference that the chain took itself.
        EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
        return result;
    }

    // PEM names of the CRLs issued so far in this test; the list is complete only after the last
    // crl() call.
    std::vector<std::string> crls_;
};

TEST_F(CapiChains, OpenSslAgreesOnEveryFixtureAndEachFailureHasItsBit) {
    issue("Root", "", "ca=1 key-usage=06");
    addToStore("root", "Root");
    issue("Inter", "Root", "ca=1 key-usage=06");
    // Short may issue end certificates but no further CA. Sub is a CA below it, so TooDeep, under
    // Sub, breaks Short's path length.
    issue("Short", "Root", "ca=1 path-length=0 key-usage=06");
    issue("Sub", "Short", "ca=1 key-usage=06");
    // Without ca=1 this certificate may not issue, yet its container signs UnderNotCa all the
    // same.
    issue("NotCa", "Inter", "key-usage=06");
    issue("Quiet", "Root", "ca=1 key-usage=06");
    // Stray goes neither into the ca store nor into untrusted.pem, so both sides miss Orphan's
    // issuer.
    issue("Stray", "Root", "ca=1 key-usage=06");
    for (const char* intermediate : {"Inter", "Short", "Sub", "NotCa", "Quiet"}) {
        addToStore("ca", intermediate);
    }
    // Every issuer but Quiet gets a CRL, so a missing CRL is the fault of Unchecked alone. Inter's
    // CRL can name serial 0BAD before that certificate exists, since it lists just the number.
    crl("Root");
    crl("Inter", "0BAD");
    crl("Short");
    crl("Sub");
    crl("NotCa");
    crl("Stray");

    // The expected OpenSSL result is a field of its own because it can't be derived from the bit:
    // Distrusted has a bit, and openssl still passes it.
    struct Fixture {
        const char* name;
        const char* issuer;
        const char* extra;
        DWORD bit;  // 0: a valid chain
        bool opensslPasses;
    };
    const Fixture fixtures[] = {
        {"Valid", "Inter", "", 0, true},
        {"Expired", "Inter", "not-before=20200101000000Z not-after=20210101000000Z", CERT_TRUST_IS_NOT_TIME_VALID,
         false},
        {"Future", "Inter", "not-before=20400101000000Z not-after=20410101000000Z", CERT_TRUST_IS_NOT_TIME_VALID,
         false},
        {"Revoked", "Inter", "serial=0BAD", CERT_TRUST_IS_REVOKED, false},
        {"Orphan", "Stray", "", CERT_TRUST_IS_PARTIAL_CHAIN, false},
        {"Lonely", "", "", CERT_TRUST_IS_UNTRUSTED_ROOT, false},
        {"UnderNotCa", "NotCa", "", CERT_TRUST_INVALID_BASIC_CONSTRAINTS, false},
        {"TooDeep", "Sub", "", CERT_TRUST_INVALID_BASIC_CONSTRAINTS, false},
        {"Critical", "Inter", "critical=1.2.3.4", CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, false},
        {"Unchecked", "Quiet", "", CERT_TRUST_REVOCATION_STATUS_UNKNOWN, false},
        // The stand-in's own check: OpenSSL knows nothing of the disallowed store.
        {"Distrusted", "Inter", "", CERT_TRUST_IS_EXPLICIT_DISTRUST, true},
    };
    for (const Fixture& fixture : fixtures) {
        issue(fixture.name, fixture.issuer, fixture.extra);
    }
    // This has to follow the loop, which writes Distrusted.der.
    addToStore("disallowed", "Distrusted");
    const std::string anchors = joined("anchors.pem", {"Root.pem"});
    const std::string untrusted =
        joined("untrusted.pem", {"Inter.pem", "Short.pem", "Sub.pem", "NotCa.pem", "Quiet.pem"});
    const std::string revocations = joined("crls.pem", crls_);
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const Chain chain = chainOf(readWork(std::string(fixture.name) + ".der"));
        const ToolRun verified = openssl({"verify", "-CAfile", anchors, "-untrusted", untrusted, "-crl_check_all",
                                          "-CRLfile", revocations, std::string(fixture.name) + ".pem"});
        // Comparing the two booleans catches an unexpected pass as well as an unexpected failure.
        // The bit is tested with a mask below, so a faulty chain may carry further bits.
        EXPECT_EQ(verified.exitCode == 0, fixture.opensslPasses) << verified.out;
        if (fixture.bit == 0) {
            EXPECT_EQ(chain.errors, 0u) << std::hex << chain.errors;
        } else {
            EXPECT_NE(chain.errors & fixture.bit, 0u) << std::hex << chain.errors;
        }
        // A revocation status that can't be determined comes as two bits together, here because
        // Quiet's CRL is missing.
        if (fixture.bit == CERT_TRUST_REVOCATION_STATUS_UNKNOWN) {
            EXPECT_NE(chain.errors & CERT_TRUST_IS_OFFLINE_REVOCATION, 0u);
        }
        // Exact equality shows that distrust is the only fault: the chain is otherwise as good as
        // Valid's.
        if (fixture.bit == CERT_TRUST_IS_EXPLICIT_DISTRUST) {
            EXPECT_EQ(chain.errors, CERT_TRUST_IS_EXPLICIT_DISTRUST) << std::hex << chain.errors;
        }
        if (fixture.opensslPasses) {
            EXPECT_NE(verified.out.find(": OK"), std::string::npos) << verified.out;
        }
    }

    // The valid chain: the certificate, its issuer and the anchor, which is marked self-signed.
    const Chain valid = chainOf(readWork("Valid.der"));
    // The size must be asserted, since the next lines index up to element 2.
    ASSERT_EQ(valid.elements.size(), 3u);
    EXPECT_TRUE(valid.elements[1] == readWork("Inter.der"));
    EXPECT_TRUE(valid.elements[2] == readWork("Root.der"));
    EXPECT_EQ(valid.elementInfo[0], 0u);
    EXPECT_EQ(valid.elementInfo[2], 0x100u);
    // The revoked one carries its bit on its own element.
    const Chain revoked = chainOf(readWork("Revoked.der"));
    ASSERT_EQ(revoked.elementErrors.size(), 3u);
    // The revocation belongs to the end certificate only; the line below checks that it does not
    // spread to Inter or Root.
    EXPECT_EQ(revoked.elementErrors[0], CERT_TRUST_IS_REVOKED);
    EXPECT_EQ(revoked.elementErrors[1] | revoked.elementErrors[2], 0u);
}

TEST_F(CapiChains, FlagsTimeUsageAndTheAdditionalStore) {
    issue("Root", "", "ca=1 key-usage=06");
    addToStore("root", "Root");
    issue("Quiet", "Root", "ca=1 key-usage=06");
    issue("Leaf", "Quiet", "eku=1.3.6.1.5.5.7.3.4");
    // Root's CRL covers Quiet, but nothing covers Leaf, whose issuer is Quiet.
    crl("Root");

    // Revocation is checked only when asked: Quiet issued no CRL.
    EXPECT_EQ(chainOf(readWork("Leaf.der"), kDefaultFlags).errors & CERT_TRUST_IS_PARTIAL_CHAIN,
              CERT_TRUST_IS_PARTIAL_CHAIN)
        << "Quiet is in no store yet";
    const HCERTSTORE memory = capi().CertOpenStore(reinterpret_cast<const char*>(2), 0, 0, 0, nullptr);
    const Bytes quiet = readWork("Quiet.der");
    const PCCERT_CONTEXT quietContext =
        capi().CertCreateCertificateContext(0x10001, quiet.data(), static_cast<DWORD>(quiet.size()));
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(memory, quietContext, 3, nullptr));
    // Equality, not a mask: the partial chain bit from the first call must be gone once the memory
    // store supplies Quiet.
    EXPECT_EQ(chainOf(readWork("Leaf.der"), kDefaultFlags, nullptr, memory).errors,
              CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)
        << "the additional store gives the issuer; its missing CRL remains";
    EXPECT_EQ(chainOf(readWork("Leaf.der"), 0, nullptr, memory).errors, 0u) << "no revocation check asked";
    EXPECT_EQ(chainOf(readWork("Quiet.der"), 0x10000000).errors, 0u)
        << "the end certificate alone, and Root's CRL covers it";

    // The time of the check.
    FILETIME later{};
    // FILETIME counts steps of 100 ns from 1601. 4102444800 s from 1970 to 2100 plus 11644473600 s
    // from 1601 to 1970 make 15746918400 s, or 157469184000000000 ticks, which needs 64 bits and
    // is split into two halves below.
    const unsigned long long ticks = (4102444800ULL + 11644473600ULL) * 10000000ULL;  // 2100-01-01
    later.low = static_cast<DWORD>(ticks);
    later.high = static_cast<DWORD>(ticks >> 32);
    EXPECT_NE(chainOf(readWork("Leaf.der"), 0, &later, memory).errors & CERT_TRUST_IS_NOT_TIME_VALID, 0u);

    // Requested usages against the extended key usage extension.
    char protection[] = "1.3.6.1.5.5.7.3.4";
    // Leaf carries only the usage ending in 3.4, so asking for the one ending in 3.2 must fail and
    // asking for its own must pass.
    char client[] = "1.3.6.1.5.5.7.3.2";
    char* wanted[] = {client};
    char* present[] = {protection};
    CERT_CHAIN_PARA parameters{};
    parameters.size = sizeof parameters;
    parameters.requestedUsage.usage = CERT_ENHKEY_USAGE{1, wanted};
    // Flags of 0 keep Quiet's missing CRL out of the result, so the usage bit can be compared
    // exactly.
    EXPECT_EQ(chainOf(readWork("Leaf.der"), 0, nullptr, memory, &parameters).errors, CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
    parameters.requestedUsage.usage = CERT_ENHKEY_USAGE{1, present};
    EXPECT_EQ(chainOf(readWork("Leaf.der"), 0, nullptr, memory, &parameters).errors, 0u);
    EXPECT_TRUE(capi().CertFreeCertificateContext(quietContext));
    EXPECT_TRUE(capi().CertCloseStore(memory, 0));
}

TEST_F(CapiChains, ArgumentsAreChecked) {
    const Bytes der = issue("Alone", "");
    const PCCERT_CONTEXT certificate =
        capi().CertCreateCertificateContext(0x10001, der.data(), static_cast<DWORD>(der.size()));
    CERT_CHAIN_PARA parameters{};
    parameters.size = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_FALSE(capi().CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, &parameters, 0, nullptr, &chain));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    // Only the size is wrong in this call, and it is put back before the next one, so each refusal
    // has a single cause.
    parameters.size = 16;
    EXPECT_FALSE(
        capi().CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &parameters, 0, nullptr, &chain));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    parameters.size = sizeof parameters;
    int reserved = 0;
    EXPECT_FALSE(
        capi().CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &parameters, 0, &reserved, &chain));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    // The pointer started as null, so this shows that none of the three refused calls handed out a
    // chain.
    EXPECT_EQ(chain, nullptr);
    // The chain keeps its element contexts after the caller's own is freed.
    ASSERT_TRUE(
        capi().CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &parameters, 0, nullptr, &chain));
    // Alone is self-signed but was never put into the root store; with flags of 0 no revocation
    // bit joins the status.
    EXPECT_EQ(chain->trustStatus.errorStatus, CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_EQ(chain->chains[0]->elements[0]->trustStatus.infoStatus, 0x100u);
    // Drops the caller's reference while the chain still holds its own, so the next line can read
    // the certificate through the chain.
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    EXPECT_EQ(chain->chains[0]->elements[0]->certificate->encodedLength, der.size());
    capi().CertFreeCertificateChain(chain);
    EXPECT_FALSE(capi().CertFreeCertificateContext(certificate)) << "the chain released the last reference";
    // A null chain is accepted and does nothing; the check is simply that the call returns.
    capi().CertFreeCertificateChain(nullptr);
}

}  // namespace
}  // namespace korvo::plugin::capi_test
