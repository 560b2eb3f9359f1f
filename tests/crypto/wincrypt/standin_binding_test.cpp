// The binding against the CryptoAPI stand-in, staged as libcapi20 beside this executable as the product finds its
// library: provider listing, the two-call functions with sizes and failures the stand-in is told to produce, the
// "System" texts from the stand-in's FormatMessage, and releases of nothing.
#include "support/wincrypt_test_support.h"

#include "../../standins/capi/capi_fixture.h"

#include "process/crypto_exception.h"
#include "shared/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"
#include "wincrypt/wincrypt_handler.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace korvo::plugin::wincrypt {
namespace {

using capi_test::controlOk;
using crypto::exception::SystemException;

// A provider context acquired through the binding, released through it.
class Context : public scoped_handle<HCRYPTPROV> {
public:
    // Passing nullptr as the provider name leaves the choice to the type. Both parameters and the
    // container name are captured by reference, so the acquiring lambda is only valid while the
    // constructor runs, whereas the releasing one captures nothing and can be kept. When the
    // acquisition fails, the check macro raises SystemException out of the constructor, so no
    // Context object comes into being.
    Context(const wchar_t* container, DWORD type, DWORD flags)
        : scoped_handle(
              [&](HCRYPTPROV& handle) {
                  KORVO_WINCRYPT_CHECK(CryptAcquireContextW, &handle, container, nullptr, type, flags);
              },
              [](HCRYPTPROV& handle) { CryptReleaseContext(handle, 0); }) {}
};

// Adds to the shared CryptoAPI fixture a way to hold a raised exception as a value, so a test can
// look at its code, text and attached function name after the call has ended.
class StandinBindingTest : public capi_test::CapiTest {
protected:
    // The SystemException a call raised, if any.
    static std::optional<SystemException> raisedBy(const std::function<void()>& call) {
        // Only SystemException is caught; any other exception goes on and fails the test. The
        // exception is copied into the result, so it can still be read once the handler is left,
        // and an empty optional means that the call raised nothing.
        try {
            call();
        } catch (const SystemException& e) {
            return e;
        }
        return std::nullopt;
    }
};

TEST_F(StandinBindingTest, ProviderListingKeepsTheFirstOfEachTypeUnderTheSystemsNames) {
    // The map is keyed by provider type, so it has room for one name per type, and the comparison
    // also fails on a type that is missing or one too many.
    const std::map<DWORD, std::wstring> expected = {
        {1, L"Aktiv ruToken CSP v1.0"},
        {2, L"Dravex Cryptographic Service Provider"},
        {24, L"Stand-in RSA Test Provider"},
        {75, L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider"},
        {77, L"Dravex GOST 2012/512 Cryptographic Service Provider"},
        {78, L"Dravex GOST 2012/1024 Cryptographic Service Provider"},
        // Reported under its alias, listed under the system's name; the Signal-COM provider of type 80 comes later.
        {80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"},
        {81, L"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider"},
    };
    EXPECT_EQ(EnumProvidersEx(), expected);
}

TEST_F(StandinBindingTest, LastErrorIsTheLibrarysOnceFound) {
    // Whether the library has been found is state of the whole process, not of the fixture. The
    // check below for 0 before that moment means something only if no earlier test in the same
    // process has called the binding.
    if (internal::Handler::resolved()) {
        GTEST_SKIP() << "another test of this process found the library first";
    }
    controlOk("fail CryptAcquireContextW error=0x80090016");
    capi_test::capi().SetLastError(0x57);
    EXPECT_EQ(GetLastErrorEx(), 0u) << "the library is not asked before it is found";
    HCRYPTPROV provider = 0;
    // The first call through the binding finds the library, and it fails by the rule set above.
    // From here on GetLastErrorEx answers with the library's own value, 0x80090016.
    EXPECT_EQ(CryptAcquireContextW(&provider, L"missing", nullptr, PROV_GOST_2012_256, 0), 0);
    EXPECT_EQ(GetLastErrorEx(), NTE_BAD_KEYSET);
    SetLastErrorEx(0);
    EXPECT_EQ(capi_test::capi().GetLastError(), 0u);
}

TEST_F(StandinBindingTest, SystemErrorsCarryTheLibrarysTexts) {
    controlOk("fail CryptAcquireContextW error=0x80090016");
    // The temporary Context raises from its constructor. The rule names no count, so it is used up
    // by this one call.
    const auto error = raisedBy([] { Context(L"missing", PROV_GOST_2012_256, 0); });
    ASSERT_TRUE(error);
    // The error code holds a signed int, in which 0x80090016 is negative. The cast brings back the
    // unsigned value, 2148073494, which is also the number in the text expected from error().
    EXPECT_EQ(static_cast<std::uint32_t>(error->code().value()), NTE_BAD_KEYSET);
    EXPECT_EQ(error->record().message, "Keyset does not exist.");
    EXPECT_STREQ(error->error(), "CryptoError: 2148073494");
    // The name of the failed function travels as Boost error info beside the code and the message,
    // so it has to survive the copy made in raisedBy.
    const std::string* function = boost::get_error_info<exception::Message_>(*error);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(*function, "CryptAcquireContextW");

    // The stand-in writes CP1251 with line breaks; the category gives UTF-8 without any.
    const auto& category = crypto::exception::systemCategory();
    EXPECT_EQ(category.message(ERROR_CANCELLED), "Операция была отменена пользователем.");
    EXPECT_EQ(category.message(static_cast<int>(SCARD_W_WRONG_CHV)), "Указан неправильный PIN-код.");
    EXPECT_EQ(category.message(static_cast<int>(SCARD_W_CARD_NOT_AUTHENTICATED)),
              "No PIN was presented to the smart card.Present the PIN of the key container first.");
    EXPECT_EQ(category.message(12345), "") << "no text for a code the library does not know";
}

TEST_F(StandinBindingTest, ProviderParameterRows) {
    // A verification context opens no key container, which is why the container name may be null;
    // the provider's name can be read all the same.
    const Context verify(nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT);
    EXPECT_EQ(CryptGetProvParamEx(verify.get(), PP_NAME).str(),
              "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");

    makeContainer(PROV_GOST_2012_256, "binding");
    const Context container(L"binding", PROV_GOST_2012_256, 0);
    EXPECT_EQ(CryptGetProvParamEx(container.get(), PP_CONTAINER).str(), "binding") << "the terminator dropped";
    // CryptGetProvParamEx makes two calls, one for the size and one for the data, and these rows
    // disturb each in turn. The filter when=6 ties a rule to PP_CONTAINER, whose value is 6. With
    // skip=1 the size query passes and the rule meets the read.
    const struct {
        const char* rule;
        const char* why;
    } emptyRows[] = {
        {"size CryptGetProvParam bytes=0 when=6", "a count of 0 is not read"},
        {"size CryptGetProvParam bytes=1 when=6", "the read into too small a buffer fails"},
        {"fail CryptGetProvParam error=0x80090020 when=6", "the size query fails"},
        {"fail CryptGetProvParam error=0x80090020 when=6 skip=1", "the read fails"},
    };
    // Old rules are cleared first, so that a row is judged by its own rule alone. All four cases
    // end in an empty result and none of them raises, unlike the export and encoding functions
    // tested further down.
    for (const auto& row : emptyRows) {
        controlOk("fail.clear");
        controlOk(row.rule);
        EXPECT_TRUE(CryptGetProvParamEx(container.get(), PP_CONTAINER).empty()) << row.why;
    }
}

TEST_F(StandinBindingTest, KeyParameterAndExportedKeyRows) {
    makeContainer(PROV_GOST_2012_256, "keys");
    const Context context(L"keys", PROV_GOST_2012_256, 0);
    // Declared after the context and therefore destroyed before it, so the key is released while
    // its provider is still held. Swapping the two declarations would turn that order round.
    scoped_handle<HCRYPTKEY> key(
        [&](HCRYPTKEY& handle) { KORVO_WINCRYPT_CHECK(CryptGetUserKey, context.get(), AT_KEYEXCHANGE, &handle); },
        [](HCRYPTKEY& handle) { CryptDestroyKey(handle); });

    const Buffer algorithm = CryptGetKeyParamEx(key.get(), KP_ALGID);
    ASSERT_EQ(algorithm.size(), sizeof(ALG_ID)) << "a whole result";
    const capi_test::Bytes direct = capi_test::CapiTest::sized([&](BYTE* data, DWORD* size) {
        return capi_test::capi().CryptGetKeyParam(key.get(), KP_ALGID, data, size, 0);
    });
    EXPECT_EQ(algorithm.str(), capi_test::toString(direct));
    // KP_ALGID is 7, so the filter makes this rule apply to the very parameter asked for.
    controlOk("fail CryptGetKeyParam error=0x80090003 when=7");
    EXPECT_TRUE(CryptGetKeyParamEx(key.get(), KP_ALGID).empty()) << "a failure is an empty result";
    controlOk("fail.clear");

    const Buffer exported = CryptExportPublicKeyInfoEx(context.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING);
    const auto* info = exported.as<CERT_PUBLIC_KEY_INFO>();
    // The typed pointer looks into the bytes that exported owns, so exported has to stay alive for
    // as long as info is used.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->algorithm.oid, "1.2.643.7.1.1.1.1");
    EXPECT_GT(info->publicKey.length, 0u);
    // Kept as the true length, to be compared below with the result of a read whose size query was
    // made to answer far too much.
    const std::size_t exportedLength = exported.size();

    // Sizes outside 2 to 102 400 are refused before anything is read; 102 400 is taken, and the read's count kept.
    for (const char* refused : {"1", "102401"}) {
        // These are the values just outside the accepted range, one below 2 and one above 102 400.
        // The result is empty and nothing is raised.
        controlOk(std::string("size CryptExportPublicKeyInfo bytes=") + refused);
        EXPECT_TRUE(CryptExportPublicKeyInfoEx(context.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING).empty()) << refused;
    }
    controlOk("size CryptExportPublicKeyInfo bytes=102400");
    // The buffer starts at 102 400 bytes, and the read then reports how many it really wrote. The
    // result must be cut to that second count, or callers would take unused bytes for data.
    EXPECT_EQ(CryptExportPublicKeyInfoEx(context.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING).size(), exportedLength);

    // Either call failing raises the library's error.
    for (const char* rule :
         {"fail CryptExportPublicKeyInfo error=0x80090030", "fail CryptExportPublicKeyInfo error=0x80090030 skip=1"}) {
        // The first rule hits the size query, the second lets it pass and hits the read. Clearing
        // in between keeps the rows apart.
        controlOk("fail.clear");
        controlOk(rule);
        const auto error =
            raisedBy([&] { CryptExportPublicKeyInfoEx(context.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING); });
        ASSERT_TRUE(error) << rule;
        EXPECT_EQ(static_cast<std::uint32_t>(error->code().value()), NTE_DEVICE_NOT_READY);
        EXPECT_EQ(error->record().message,
                  "The device that is required by this cryptographic provider is not ready for use.");
    }
}

TEST_F(StandinBindingTest, EncoderAndDecoderRows) {
    const int value = 5;
    // The DER form of the integer 5 is three bytes: tag 02, length 01, content 05.
    EXPECT_EQ(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_INTEGER, &value).str(), std::string("\x02\x01\x05", 3))
        << "the whole count";
    controlOk("size CryptEncodeObject bytes=0");
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_INTEGER, &value).empty()) << "a count of 0 is not read";
    // One byte less than the three needed, so the size query succeeds and only the read fails. A
    // failed read raises here, whereas a size of 0 just gave an empty result.
    controlOk("size CryptEncodeObject bytes=2");
    auto error = raisedBy([&] { CryptEncodeObjectEx(X509_ASN_ENCODING, X509_INTEGER, &value); });
    ASSERT_TRUE(error) << "a read into too small a buffer fails, and raises";
    EXPECT_EQ(static_cast<std::uint32_t>(error->code().value()), ERROR_MORE_DATA);
    controlOk("fail CryptEncodeObject error=0x80092002");
    error = raisedBy([&] { CryptEncodeObjectEx(X509_ASN_ENCODING, X509_INTEGER, &value); });
    ASSERT_TRUE(error);
    EXPECT_EQ(static_cast<std::uint32_t>(error->code().value()), CRYPT_E_BAD_ENCODE);
    EXPECT_EQ(error->record().message, "An error occurred during encode or decode operation.");

    // A UTF8String decodes to a name value whose text lies in the same buffer.
    const BYTE utf8String[] = {0x0C, 0x05, 'A', 'l', 'p', 'h', 'a'};
    const auto decode = [&] {
        return CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME_VALUE, utf8String,
                                   sizeof utf8String);
    };
    const Buffer decoded = decode();
    // The structure and the text it points to share the memory of decoded, so decoded must outlive
    // every use of nameValue.
    const auto* nameValue = decoded.as<CERT_NAME_VALUE>();
    ASSERT_NE(nameValue, nullptr);
    EXPECT_EQ(nameValue->valueType, CERT_RDN_UTF8_STRING);
    // The length counts bytes, not characters, and leaves out a terminator: five letters make 20
    // where wchar_t has four bytes.
    ASSERT_EQ(nameValue->value.length, 5 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(nameValue->value.data), 5), L"Alpha");
    // The text pointer must fall inside the buffer. If it pointed elsewhere, the result would
    // depend on memory that the Buffer does not own.
    EXPECT_GE(nameValue->value.data, decoded.data());
    EXPECT_LT(nameValue->value.data, decoded.data() + decoded.size());
    const std::size_t decodedLength = decoded.size();

    // Decoding has the same limits as the key export, but it differs in how it treats a failed
    // call, which gives an empty result here and an exception there.
    for (const char* refused : {"1", "102401"}) {
        controlOk(std::string("size CryptDecodeObject bytes=") + refused);
        EXPECT_TRUE(decode().empty()) << refused;
    }
    controlOk("size CryptDecodeObject bytes=102400");
    EXPECT_EQ(decode().size(), decodedLength) << "the largest count is taken, the read's count kept";
    controlOk("fail CryptDecodeObject error=0x8009310B");
    EXPECT_TRUE(decode().empty()) << "a failure is an empty result";
}

TEST_F(StandinBindingTest, CertificateNameAndPropertyRows) {
    makeContainer(PROV_GOST_2012_256, "named");
    // The control command answers with the DER bytes of the new certificate, issued for the
    // container made just above. Its type 80 and name must match that container.
    const std::string der = controlOk("container.issue type=80 name=named subject=2.5.4.3=Alpha;2.5.4.10=Test self=1");
    scoped_handle<PCCERT_CONTEXT> certificate(
        [&](PCCERT_CONTEXT& context) {
            // The macro hands on the result of the call, here the new context, which is stored for
            // scoped_handle to free later. The length is passed on its own because DER may contain
            // zero bytes.
            context = KORVO_WINCRYPT_CHECK(CertCreateCertificateContext, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
        },
        [](PCCERT_CONTEXT& context) { CertFreeCertificateContext(context); });

    EXPECT_EQ(CertGetNameStringWEx(certificate.get(), CERT_NAME_ATTR_TYPE, false, "2.5.4.3"), L"Alpha");
    EXPECT_EQ(CertGetNameStringWEx(certificate.get(), CERT_NAME_ATTR_TYPE, true, "2.5.4.10"), L"Test");
    EXPECT_EQ(CertGetNameStringWEx(certificate.get(), CERT_NAME_ATTR_TYPE, false, "2.5.4.7"), L"")
        << "no such attribute: the library's empty text, a count of 1";
    // A failing call gives the same empty text as a missing attribute, so callers cannot tell the
    // two apart. The attribute asked for is the one found above, so only the rule can be the
    // cause.
    controlOk("fail CertGetNameStringW error=0x80092004");
    EXPECT_EQ(CertGetNameStringWEx(certificate.get(), CERT_NAME_ATTR_TYPE, false, "2.5.4.3"), L"");

    // The key-provider link: a structure whose texts lie in the same buffer.
    std::wstring container = L"named";
    std::wstring provider = L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
    // The structure holds bare, writable pointers into the two strings. They are therefore not
    // const, and they must neither change nor go away before the property has been set.
    const CRYPT_KEY_PROV_INFO link{container.data(), provider.data(), PROV_GOST_2012_256, 0, 0,
                                   nullptr,          AT_KEYEXCHANGE};
    KORVO_WINCRYPT_CHECK(CertSetCertificateContextProperty, certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &link);
    const Buffer linked = CertGetCertificateContextPropertyEx(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID);
    const auto* info = linked.as<CRYPT_KEY_PROV_INFO>();
    ASSERT_NE(info, nullptr);
    // Both names are read through pointers in the returned structure, so linked must still be
    // alive here.
    EXPECT_EQ(std::wstring(info->container), container);
    EXPECT_EQ(std::wstring(info->provider), provider);
    EXPECT_EQ(info->keySpec, AT_KEYEXCHANGE);

    EXPECT_TRUE(CertGetCertificateContextPropertyEx(certificate.get(), CERT_FRIENDLY_NAME_PROP_ID).empty())
        << "a property that is not there";
    for (const char* refused : {"1", "102401"}) {
        controlOk(std::string("size CertGetCertificateContextProperty bytes=") + refused);
        EXPECT_TRUE(CertGetCertificateContextPropertyEx(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID).empty())
            << refused;
    }
    // The size query is let through and the read fails. The property is known to exist from the
    // checks above, so the empty result comes from the failure.
    controlOk("fail CertGetCertificateContextProperty error=0x80092004 skip=1");
    EXPECT_TRUE(CertGetCertificateContextPropertyEx(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID).empty())
        << "a failed read is an empty result";
}

// Messages come with the stand-in's message increment; until then a forced failure shows the raising row.
TEST_F(StandinBindingTest, MessageParameterFailureRaises) {
    // With count=always the rule stays in force, so it does not matter how many calls the function
    // makes. The null message handle will do, because the forced failure is the answer.
    controlOk("fail CryptMsgGetParam error=0x80091001 count=always");
    const auto error = raisedBy([] { CryptMsgGetParamEx(nullptr, CMSG_CONTENT_PARAM, 0); });
    ASSERT_TRUE(error);
    EXPECT_EQ(static_cast<std::uint32_t>(error->code().value()), CRYPT_E_MSG_ERROR);
    EXPECT_EQ(error->record().message, "An error occurred while performing an operation on a cryptographic message.");
}

TEST_F(StandinBindingTest, ReleasingNothingNeverReachesTheLibrary) {
    makeContainer(PROV_GOST_2012_256, "release");
    HCRYPTPROV provider = 0;
    ASSERT_EQ(CryptAcquireContextW(&provider, L"release", nullptr, PROV_GOST_2012_256, 0), 1);
    // These rules would turn any call that reached the library into a 0. An answer of 1 for a null
    // handle can then only come from the binding itself.
    controlOk("fail CryptReleaseContext error=6 count=always");
    controlOk("fail CertCloseStore error=6 count=always");
    EXPECT_EQ(CryptReleaseContext(0, 0), 1) << "the forced failure would have answered 0";
    EXPECT_EQ(CertCloseStore(nullptr, 0), 1);
    EXPECT_EQ(CryptReleaseContext(provider, 0), 0) << "a real handle does reach the library";
    // The forced failure left the provider unreleased. The rule stays in force until cleared, so
    // it has to go before the handle can really be given back.
    controlOk("fail.clear");
    EXPECT_EQ(CryptReleaseContext(provider, 0), 1);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt
