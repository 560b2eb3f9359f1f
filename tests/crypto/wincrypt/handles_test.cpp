// Owners of the library's handles against the CryptoAPI stand-in: acquisition with its error reporting, the
// verification context of a provider without container, adopted contexts that are never released, and owners that
// release exactly what they hold.
#include "wincrypt_backend_support.h"

#include "crypto_core/i_provider.h"
#include "process/crypto_exception.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <string>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using wincrypt::HCRYPTPROV;

// The context's open container, or empty for a verification context (the library refuses the parameter).
std::string openContainer(::HCRYPTPROV context) {
    return wincrypt::CryptGetProvParamEx(context, PP_CONTAINER).str();
}

// Asks only for the size of the provider name, with a null buffer, so a nonzero answer means the
// library still knows the handle. It calls the library directly, not through an owner, so the
// check itself acquires and releases nothing.
bool alive(::HCRYPTPROV context) {
    DWORD size = 0;
    return capi_test::capi().CryptGetProvParam(context, PP_NAME, nullptr, &size, 0) != 0;
}

class HandlesTest : public BackendTest {};

// The forced failure with error 5 serves as a trap: it stays armed until CryptAcquireContextW is
// really called. The first owner must throw without springing it, and the second, with valid
// arguments, must spring it and report 5.
TEST_F(HandlesTest, EmptyProviderNameIsRefusedBeforeTheLibrary) {
    controlOk("fail CryptAcquireContextW error=5");
    unsigned int error = 77;
    try {
        HCRYPTPROV context(std::wstring(), L"Alpha", PROV_GOST_2012_256, 0, &error);
        FAIL() << "acquired without a provider name";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(CryptoErrors::ProviderNameNotSpecified));
    }
    // 77 is a sentinel no call here would produce, so finding it untouched shows that the check on
    // the name comes before the error is written.
    EXPECT_EQ(error, 77u) << "nothing is reported for a call never made";
    // The forced failure is still waiting: the library was not called.
    HCRYPTPROV next(cryptoPro2012, std::wstring(), PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, &error);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(error, 5u);
}

TEST_F(HandlesTest, FailedAcquisitionIsReportedNotRaised) {
    testsupport::LogCapture log;
    unsigned int error = 0;
    {
        HCRYPTPROV context(cryptoPro2012, L"missing", PROV_GOST_2012_256, 0, &error);
        EXPECT_TRUE(context.empty());
        EXPECT_EQ(context.get(), 0u);
        // NTE_BAD_KEYSET is 0x80090016, which the log line below prints in decimal: 2147483648 +
        // 589846 = 2148073494.
        EXPECT_EQ(error, NTE_BAD_KEYSET);
        // Leaving scope must not reach the library for the zero handle: the forced failure below stays armed.
        controlOk("fail CryptReleaseContext error=6");
    }
    EXPECT_EQ(log.count(boost::log::trivial::warning,
                        "wincrypt: acquire context failed, provider: "
                        "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider, reason: 2148073494"),
              1);
    // A real context is needed to find out whether the armed release failure is still there,
    // because the rule only shows itself on a call of CryptReleaseContext.
    const ::HCRYPTPROV raw = acquire("", "", PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
    ASSERT_NE(raw, 0u);
    // The forced failure leaves the context held. The second release therefore has to succeed,
    // which also frees the context this test acquired for itself.
    EXPECT_EQ(capi_test::capi().CryptReleaseContext(raw, 0), 0) << "the rule was consumed by the zero handle";
    EXPECT_EQ(capi_test::capi().CryptReleaseContext(raw, 0), 1);
}

TEST_F(HandlesTest, SuccessOverwritesTheReportedError) {
    makeContainer(PROV_GOST_2012_256, "Alpha");
    // A successful call need not clear the last error, so the value planted here survives the
    // acquisition and is copied to the caller. Callers must judge success by empty(), since a
    // nonzero error can accompany a good context.
    capi_test::capi().SetLastError(0x1234);
    unsigned int error = 99;
    HCRYPTPROV context(cryptoPro2012, L"Alpha", PROV_GOST_2012_256, CRYPT_SILENT, &error);
    ASSERT_FALSE(context.empty());
    EXPECT_EQ(error, 0x1234u) << "whatever the library's last error is after a success";
    EXPECT_EQ(openContainer(context.get()), "Alpha");
    HCRYPTPROV silent(cryptoPro2012, L"Alpha", PROV_GOST_2012_256, CRYPT_SILENT, nullptr);
    EXPECT_FALSE(silent.empty()) << "no error pointer is fine";
}

// An owner built from a provider object takes its name, type and container from that object.
// Without a container it opens a verification context, with one it opens that container, and an
// empty provider name is refused just as in the long constructor.
TEST_F(HandlesTest, ProviderObjectsChooseTheirFlags) {
    makeContainer(PROV_GOST_2012_256, "Beta");
    {
        const NamedProvider whole(PROV_GOST_2012_256, cryptoPro2012, boost::none);
        HCRYPTPROV context(whole, nullptr);
        ASSERT_FALSE(context.empty()) << "a verification context, with no container";
        EXPECT_EQ(openContainer(context.get()), "");
        EXPECT_EQ(wincrypt::CryptGetProvParamEx(context.get(), PP_NAME).str(),
                  "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    }
    {
        const NamedProvider narrowed(PROV_GOST_2012_256, cryptoPro2012, std::wstring(L"Beta"));
        HCRYPTPROV context(narrowed, nullptr);
        ASSERT_FALSE(context.empty());
        EXPECT_EQ(openContainer(context.get()), "Beta");
        // Explicit flags replace the choice of flags only; the container still comes from the
        // provider object.
        HCRYPTPROV withFlags(narrowed, CRYPT_SILENT, nullptr);
        EXPECT_EQ(openContainer(withFlags.get()), "Beta");
    }
    {
        const NamedProvider unnamed(PROV_GOST_2012_256, std::wstring(), std::wstring(L"Beta"));
        EXPECT_THROW(HCRYPTPROV context(unnamed, nullptr), CryptoException);
    }
}

TEST_F(HandlesTest, ContextsAreReleasedOnceAndAdoptedOnesNever) {
    ::HCRYPTPROV raw = 0;
    {
        HCRYPTPROV owned(cryptoPro2012, std::wstring(), PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT | CRYPT_SILENT,
                         nullptr);
        raw = owned.get();
        ASSERT_TRUE(alive(raw));
        // The move must leave the source empty, otherwise both destructors would release the same
        // handle. Reading the moved-from owner on the next line is deliberate, as its emptiness is
        // part of the contract.
        HCRYPTPROV moved(std::move(owned));
        EXPECT_TRUE(owned.empty());
        EXPECT_EQ(moved.get(), raw);
    }
    EXPECT_FALSE(alive(raw)) << "released when its owner left scope";

    const ::HCRYPTPROV kept = acquire("", "", PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
    ASSERT_NE(kept, 0u);
    {
        // The constructor that takes a bare handle adopts it without owning it, unlike the
        // constructors that acquire. Whoever acquired the handle must still release it, as the
        // last line of this test does.
        HCRYPTPROV adopted(kept);
        EXPECT_EQ(adopted.get(), kept);
        EXPECT_TRUE(static_cast<bool>(adopted));
    }
    EXPECT_TRUE(alive(kept)) << "an adopted context belongs to someone else";
    EXPECT_EQ(capi_test::capi().CryptReleaseContext(kept, 0), 1);
}

TEST_F(HandlesTest, KeysHashesAndStoresAreReleasedByTheirOwners) {
    makeContainer(PROV_GOST_2012_256, "Gamma");
    // This context is declared outside the inner block and so outlives the key and the hash. The
    // errors checked after the block therefore come from the destroyed handles and not from a
    // released context.
    HCRYPTPROV context(cryptoPro2012, L"Gamma", PROV_GOST_2012_256, CRYPT_SILENT, nullptr);
    ASSERT_FALSE(context.empty());
    ::HCRYPTKEY rawKey = 0;
    ::HCRYPTHASH rawHash = 0;
    {
        wincrypt::HCRYPTKEY key;
        EXPECT_TRUE(key.empty());
        // put() hands the library the place inside the owner where the new handle is written, so
        // the owner holds it from that moment on.
        ASSERT_TRUE(wincrypt::CryptGetUserKey(context.get(), AT_KEYEXCHANGE, key.put()));
        rawKey = key.get();
        wincrypt::HCRYPTHASH hash;
        ASSERT_TRUE(wincrypt::CryptCreateHash(context.get(), CALG_GR3411_2012_256, 0, 0, hash.put()));
        rawHash = hash.get();
    }
    DWORD size = 0;
    EXPECT_FALSE(capi_test::capi().CryptGetKeyParam(rawKey, KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(capi_test::capi().GetLastError(), NTE_BAD_KEY) << "the key handle was destroyed";
    EXPECT_FALSE(capi_test::capi().CryptGetHashParam(rawHash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(capi_test::capi().GetLastError(), NTE_BAD_HASH) << "the hash handle was destroyed";

    // A store over a message the library does not know stays empty; its owner gives nothing back.
    int notAMessage = 0;
    wincrypt::HCERTSTORE refused(&notAMessage);
    EXPECT_TRUE(refused.empty());
    EXPECT_NE(wincrypt::GetLastErrorEx(), 0u);

    wincrypt::HCERTSTORE memory;
    *memory.put() = wincrypt::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_FALSE(memory.empty());
    // The raw value is copied before the reassignment, because afterwards the owner no longer
    // knows it.
    const ::HCERTSTORE rawStore = memory.get();
    memory = wincrypt::HCERTSTORE();
    // A null answer alone would prove nothing, since this store holds no certificates and
    // enumerating it while open would give null too. The last error checked next tells a closed
    // store from an empty one.
    EXPECT_EQ(capi_test::capi().CertEnumCertificatesInStore(rawStore, nullptr), nullptr);
    EXPECT_EQ(capi_test::capi().GetLastError(), ERROR_INVALID_HANDLE) << "the store was closed on reassignment";
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
