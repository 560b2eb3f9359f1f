/*
 * Checks the code, category, text and last-error record that two exception types carry: one built
 * from the product's own codes, the other from the system library's error number. Constructing an
 * exception is enough to fill the record; nothing here is thrown. The final test loads a fake
 * library, sets its last error and text, and expects a default-constructed SystemException to pick
 * up both. That library is never uninstalled, so the final test's "no library" checks hold only
 * while nothing earlier in the process has installed one.
 */
#include "process/crypto_exception.h"

#include "fakes/fake_control.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace ex = korvo::plugin::exception;
using korvo::plugin::crypto::exception::CryptoErrors;
using korvo::plugin::crypto::exception::CryptoException;
using korvo::plugin::crypto::exception::SystemException;

namespace {

struct MessageCase {
    int code;
    const char* message;
};

class CryptoMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CryptoMessages, CategoryAnswersTableTextOrUnknown) {
    EXPECT_EQ(korvo::plugin::crypto::exception::cryptoCategory().message(GetParam().code), GetParam().message);
}

// 30044 has a text while 30000, 30045 and 30046 fall back to the unknown one, so gaps inside the
// range are covered too. The code becomes the test's name, so each code may appear once.
INSTANTIATE_TEST_SUITE_P(
    Table, CryptoMessages,
    ::testing::Values(MessageCase{30001, "Не найден закрытый ключ"}, MessageCase{30044, "Ошибка удаления сертификата"},
                      MessageCase{30045, "unknown crypto error"}, MessageCase{30046, "unknown crypto error"},
                      MessageCase{30000, "unknown crypto error"},
                      MessageCase{30052, "Превышено разрешенное количество попыток ввода пароля"},
                      MessageCase{30053, "Отказано в доступе"}, MessageCase{30056, "Сертификат недействителен"}),
    [](const auto& info) { return std::to_string(info.param.code); });

TEST(CryptoException, CarriesCryptoCategoryIntoTheRecord) {
    CryptoException e(CryptoErrors::PasswordAttemptsExceeded);
    EXPECT_EQ(std::string(e.code().category().name()), "Crypto");
    EXPECT_EQ(e.code().value(), 30052);
    EXPECT_STREQ(e.error(), "Превышено разрешенное количество попыток ввода пароля");
    EXPECT_EQ(std::string(ex::LastError().what()),
              "30052 Crypto 'Превышено разрешенное количество попыток ввода пароля'");
}

TEST(CryptoException, XmlCodesAndAttachedSignatureTextSelectTheErrorText) {
    // Static because a std::error_code keeps only a pointer to its category, which must outlive
    // it.
    struct XmlCategory : std::error_category {
        const char* name() const noexcept override { return "Xml"; }
        std::string message(int) const override { return "xml"; }
    } static const xml;
    CryptoException fromXml(std::error_code(31012, xml));
    EXPECT_STREQ(fromXml.error(), "incorrect value for signToElementXPath parameter");

    CryptoException signature(CryptoErrors::XmlSignatureFailed);
    EXPECT_STREQ(signature.error(), "Ошибка подписи XML");
    // The text attached after construction replaces the category's, so error() must not be fixed
    // when the exception is built.
    ex::setValue(signature, "no signed info");
    EXPECT_STREQ(signature.error(), "no signed info");
}

TEST(SystemException, ErrorShowsTheLibraryCodeUnsigned) {
    // std::error_code stores an int, where 2148073494 becomes -2146893802; the text has to turn it
    // back into the unsigned number.
    for (auto [code, text] : {std::pair<unsigned long, const char*>{5, "CryptoError: 5"},
                              {0, "CryptoError: 0"},
                              {2148073494UL, "CryptoError: 2148073494"}}) {
        SystemException e(code);
        EXPECT_STREQ(e.error(), text);
        EXPECT_EQ(std::string(e.code().category().name()), "System");
    }
}

TEST(SystemException, TakesTheLibrarysLastErrorAndTextOnceTheLibraryIsInstalled) {
    namespace crypto = korvo::plugin::crypto::exception;
    // Must be built before the library is installed below.
    const SystemException before;
    EXPECT_EQ(before.code().value(), 0) << "no library: code 0";
    EXPECT_EQ(before.record().message, "");

    // The same path yields the same loaded instance, so what is set through this handle is what
    // the category reads.
    void* fake = dlopen(WINCRYPT_FAKE_CAPI, RTLD_NOW);
    ASSERT_NE(fake, nullptr) << dlerror();
    const auto setLastError = reinterpret_cast<void (*)(std::uint32_t)>(dlsym(fake, "SetLastError"));
    const auto setMessage = reinterpret_cast<fake_message_fn>(dlsym(fake, "fake_message"));
    ASSERT_TRUE(setLastError && setMessage);
    // "Ключ не существует." in CP1251, with the line break the library ends its texts with.
    setMessage(0x8009000D, "\xCA\xEB\xFE\xF7 \xED\xE5 \xF1\xF3\xF9\xE5\xF1\xF2\xE2\xF3\xE5\xF2.\r\n");
    crypto::installSystemLibrary(WINCRYPT_FAKE_CAPI);
    // A path that can't be loaded must leave the first library in use: the checks below still
    // expect the fake's error.
    crypto::installSystemLibrary("/nonexistent/libcapi20");
    setLastError(0x8009000D);
    const SystemException after;
    EXPECT_EQ(static_cast<std::uint32_t>(after.code().value()), 0x8009000Du);
    // The text arrives converted to UTF-8 and without its line break.
    EXPECT_EQ(after.record().message, "Ключ не существует.");
    EXPECT_STREQ(after.error(), "CryptoError: 2148073485");

    // The category keeps the library open for itself once every other user has closed it.
    dlclose(fake);
    EXPECT_NE(dlopen(WINCRYPT_FAKE_CAPI, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
