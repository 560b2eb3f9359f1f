// The chain verdict over the scripted fake, which answers any error status: every bit's place in the priority
// order, the flags the check asks with, and the failures of the check.
#include "support/wincrypt_test_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/certificate_verifier.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include <sstream>

namespace korvo::plugin::wincrypt {
namespace {

using Status = CertificateVerifier::Status;
using wincrypt_test::fake;

// Drives the verifier and the check built on it without a real chain. A test scripts the answer of
// CertGetCertificateChain in the shared fake, makes the call, then looks at the status, the
// exception or the flags the fake recorded. The plan has to be set before the call it is meant
// for.
class ChainStatusTest : public ::testing::Test {
protected:
    // The fake is shared by the tests, so a plan left by one, such as a refused call, would
    // otherwise decide the next.
    void SetUp() override { fake().reset(); }

    // The status of a chain whose error bits are `bits`, as the library would report them.
    static Status statusOf(DWORD bits, DWORD flags = 0) {
        fake().plan("CertGetCertificateChain", bits, FAKE_FAIL_NEVER, 0);
        return CertificateVerifier().verify(certificate(), flags);
    }

    // Reads back the chain request the fake recorded, so call it after a verification. Both values
    // start at zero: if nothing were recorded, the size expectation would fail instead of the zero
    // flags passing for a real request.
    static DWORD requestedFlags() {
        uint32_t flags = 0;
        uint32_t size = 0;
        fake().chainRequest(&flags, &size);
        EXPECT_EQ(size, sizeof(CERT_CHAIN_PARA));
        return flags;
    }

    // A null context is enough here, because the scripted bits and not the certificate decide the
    // verdict.
    static boost::shared_ptr<Certificate> certificate() { return boost::make_shared<Certificate>(nullptr); }
};

// Every bit that decides, in priority order, with the status it gives.
const std::pair<DWORD, Status> priority[] = {
    {0x4, Status::CERTIFICATE_TRUST_IS_REVOKED},
    {0x1, Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID},
    {0x10, Status::CERTIFICATE_TRUST_IS_NOT_VALID_FOR_USAGE},
    {0x8, Status::CERTIFICATE_TRUST_IS_NOT_SIGNATURE_VALID},
    {0x20, Status::CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT},
    {0x40, Status::CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN},
    {0x10000, Status::CERTIFICATE_TRUST_IS_PARTIAL_CHAIN},
    {0x80, Status::CERTIFICATE_TRUST_IS_CYCLIC},
    {0x100, Status::CERTIFICATE_TRUST_INVALID_EXTENSION},
    {0x200, Status::CERTIFICATE_TRUST_INVALID_POLICY_CONSTRAINTS},
    {0x400, Status::CERTIFICATE_TRUST_INVALID_BASIC_CONSTRAINTS},
    {0x800, Status::CERTIFICATE_TRUST_INVALID_NAME_CONSTRAINTS},
    {0x1000, Status::CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT},
    {0x2000, Status::CERTIFICATE_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT},
    {0x4000, Status::CERTIFICATE_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT},
    {0x8000, Status::CERTIFICATE_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT},
    {0x2000000, Status::CERTIFICATE_TRUST_NO_ISSUANCE_CHAIN_POLICY},
    {0x4000000, Status::CERTIFICATE_TRUST_IS_EXPLICIT_DISTRUST},
    {0x8000000, Status::CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT},
    {0x20000, Status::CERTIFICATE_TRUST_CTL_IS_NOT_TIME_VALID},
    {0x40000, Status::CERTIFICATE_TRUST_CTL_IS_NOT_SIGNATURE_VALID},
    {0x80000, Status::CERTIFICATE_TRUST_CTL_IS_NOT_VALID_FOR_USAGE},
};

// Walks the table from its last row up, gathering the bits already seen. The row 0x40000 is tried
// alone and then with 0x80000; by the time 0x4 is reached, `lower` holds the other 21 bits of the
// table.
TEST_F(ChainStatusTest, EachBitBeatsEveryBitAfterIt) {
    DWORD lower = 0;  // every bit of lower priority than the current one
    for (auto row = std::rbegin(priority); row != std::rend(priority); ++row) {
        SCOPED_TRACE(CertificateVerifier::statusToString(row->second));
        EXPECT_EQ(statusOf(row->first), row->second) << "alone";
        EXPECT_EQ(statusOf(row->first | lower), row->second) << "with every lower bit";
        // Bits that never decide change nothing.
        EXPECT_EQ(statusOf(row->first | 0x2 | CERT_TRUST_IS_OFFLINE_REVOCATION), row->second);
        // Added only after the expectations, so that a row is compared with the rows below it and
        // not with itself.
        lower |= row->first;
    }
    // Also sets the bits that have no row in the table; the first row must still win.
    EXPECT_EQ(statusOf(0xFFFFFFFF), Status::CERTIFICATE_TRUST_IS_REVOKED);
}

// Priority does not follow the numeric value: 0x10000 beats 0x80, while 0x4 beats 0x1.
TEST_F(ChainStatusTest, PairsNamedInTheRules) {
    EXPECT_EQ(statusOf(0x4 | 0x1), Status::CERTIFICATE_TRUST_IS_REVOKED);
    EXPECT_EQ(statusOf(0x10 | 0x8), Status::CERTIFICATE_TRUST_IS_NOT_VALID_FOR_USAGE);
    EXPECT_EQ(statusOf(0x80 | 0x10000), Status::CERTIFICATE_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(statusOf(0x2000000 | 0x20000), Status::CERTIFICATE_TRUST_NO_ISSUANCE_CHAIN_POLICY);
}

TEST_F(ChainStatusTest, BitsThatNeverDecideLeaveTheChainClean) {
    for (const DWORD bits : {0x0u, 0x2u, 0x1000000u, 0x1000002u}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(statusOf(bits), Status::CERTIFICATE_TRUST_NO_ERROR);
        // Runs on the plan that statusOf has just set, so the check sees the same bits as the
        // verifier.
        EXPECT_EQ(tools::checkCertificateChain(certificate(), 0), Status::CERTIFICATE_TRUST_NO_ERROR);
    }
}

TEST_F(ChainStatusTest, CheckAsksWithTheDefaultFlagsOnlyForZero) {
    fake().plan("CertGetCertificateChain", 0, FAKE_FAIL_NEVER, 0);
    tools::checkCertificateChain(certificate(), 0);
    EXPECT_EQ(requestedFlags(), 0x80000004u);
    // Any nonzero value replaces the default completely: 1 arrives as 1, not combined with
    // 0x80000004.
    tools::checkCertificateChain(certificate(), 1);
    EXPECT_EQ(requestedFlags(), 1u);
    statusOf(0, 0);
    EXPECT_EQ(requestedFlags(), 0u) << "the verifier passes the caller's flags unchanged";
}

TEST_F(ChainStatusTest, CheckFailsWithTheStatusName) {
    // Two bits are set, but the exception carries one name: 0x20 ranks above 0x40, so the
    // untrusted root is reported.
    fake().plan("CertGetCertificateChain", 0x20 | 0x40, FAKE_FAIL_NEVER, 0);
    try {
        tools::checkCertificateChain(certificate(), 0);
        // Without this the test would pass silently if nothing were thrown.
        ADD_FAILURE() << "an untrusted root passed";
    } catch (const crypto::exception::CryptoException& e) {
        EXPECT_EQ(e.code().value(), 30055);
        const std::string* message = boost::get_error_info<exception::Message_>(e);
        // Fatal, because the next expectation dereferences the pointer, which is null when the
        // exception carries no message.
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(*message, "CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT");
        EXPECT_NE(e.composed().find("CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT"), std::string::npos) << e.composed();
    }
}

TEST_F(ChainStatusTest, LibraryRefusalIsItsError) {
    // Here the call itself fails, unlike a chain returned with error bits, so a SystemException
    // with the library's code is expected and no status.
    fake().plan("CertGetCertificateChain", 0, FAKE_FAIL_QUERY, NTE_FAIL);
    try {
        CertificateVerifier().verify(certificate(), 0);
        ADD_FAILURE() << "a refused chain gave a status";
    } catch (const crypto::exception::SystemException& e) {
        // The error code has its top bit set, so it is compared as an unsigned DWORD and not as a
        // negative int.
        EXPECT_EQ(static_cast<DWORD>(e.code().value()), NTE_FAIL);
    }
}

// Statuses 19 and 26 have names although no row of the priority table gives them; 27 shows the
// fallback text for a value without a name.
TEST(CertificateVerifierNames, TextsOfTheStatuses) {
    const std::pair<int, const char*> rows[] = {
        {0, "SIGNATURE_VALID"},
        {1, "SIGNATURE_NOT_VALID"},
        {2, "CERTIFICATE_TRUST_NO_ERROR"},
        {19, "CERTIFICATE_TRUST_IS_OFFLINE_REVOCATION"},
        {26, "CERTIFICATE_TRUST_IS_NOT_QUALIFIED"},
        {27, "unknown status"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(CertificateVerifier::statusToString(static_cast<Status>(value)), text) << value;
    }
    // The stream operator must print the name, not the number.
    std::ostringstream out;
    out << Status::CERTIFICATE_TRUST_IS_PARTIAL_CHAIN;
    EXPECT_EQ(out.str(), "CERTIFICATE_TRUST_IS_PARTIAL_CHAIN");
}

}  // namespace
}  // namespace korvo::plugin::wincrypt
