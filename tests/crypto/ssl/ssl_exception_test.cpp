/*
 * Fixes how OpenSSL failures become exceptions: a numeric code with its message, plus the text
 * taken from the thread's error queue. The check macro joins the two, treating zero, a negative
 * result or a null pointer as failure and handing other results through. The queue belongs to the
 * thread and outlives a single case, so cases that depend on its content clear it before they
 * queue lines of their own.
 */
#include "crypto_core/ssl_exception.h"

#include "process/error_record.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

namespace ssl = korvo::plugin::ssl;
using ssl::exception::Codes;
using ssl::exception::SslException;

namespace {

// Queues one OpenSSL error line on this thread.
void queueError(int reason, const char* detail) {
    // Passing the detail through "%s" keeps a percent sign in it from being read as a format.
    ERR_raise_data(ERR_LIB_ASN1, reason, "%s", detail);
}

// Besides the known codes, the rows probe the edges of the gaps: 50020 and 50039 lie just inside
// the one between 50019 and 50040, and 50047 comes right after the last known code.
struct MessageCase {
    int code;
    const char* message;
};

// Every row of the category's table, and codes outside it.
const MessageCase messageCases[] = {
    {50001, "Общая ошибка ssl"},
    {50002, "Ошибка инициализации"},
    {50003, "Ошибка загрузки engine"},
    {50004, "Ошибка выгрузки engine"},
    {50005, "Ошибка инициализации engine"},
    {50006, "Ошибка установки engine по умолчанию"},
    {50007, "Ошибка получения CMS подписи"},
    {50008, "Ошибка валидации подписи"},
    {50009, "Ошибка добавления метки времени"},
    {50010, "Ошибка дайджеста"},
    {50011, "Ошибка установки алгоритма"},
    {50012, "Ошибка установки сообщения"},
    {50013, "Ошибка установки генератора случайных чисел"},
    {50014, "Ошибка установки значения"},
    {50015, "Ошибка добавления атрибута CSR"},
    {50016, "Ошибка установки публичного ключа в CSR"},
    {50017, "Ошибка подписи CSR"},
    {50018, "Ошибка формирования CSR"},
    {50019, "Ошибка добавления подписанного атрибута подписи"},
    {50040, "Ошибка чтения XML"},
    {50041, "Ошибка получения корневого элемента XML"},
    {50042, "Ошибка поиска узла XML"},
    {50043, "Ошибка создания узла XML"},
    {50044, "Ошибка конвертации CMS"},
    {50045, "Ошибка инициализации CMS"},
    {50046, "Ошибка записи в BIO"},
    {50020, "unknown ssl error"},
    {50039, "unknown ssl error"},
    {50047, "unknown ssl error"},
    {0, "unknown ssl error"},
    {-1, "unknown ssl error"},
};

TEST(SslCategory, AnswersEveryCodeOfItsTableAndTheUnknownTextForOthers) {
    const auto& category = ssl::exception::sslCategory();
    EXPECT_STREQ(category.name(), "Ssl");
    for (const auto& c : messageCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(category.message(c.code), c.message);
        // The exception's own message is the category's, unknown codes included.
        EXPECT_STREQ(SslException(std::error_code(c.code, category)).error(), c.message);
    }
}

TEST(SslCategory, MakesCodesAndConditionsOfItsCategory) {
    const std::error_code code = ssl::exception::make_error_code(50017UL);
    EXPECT_EQ(code.value(), 50017);
    EXPECT_EQ(code.message(), "Ошибка подписи CSR");
    EXPECT_EQ(ssl::exception::make_error_condition(50017UL).category(), ssl::exception::sslCategory());
    // The enumerator converts to an error code by itself. Equality compares value and category, so
    // this also ties the enumerator to 50046.
    const std::error_code fromEnum = Codes::BioWriteFailed;
    EXPECT_EQ(fromEnum, ssl::exception::make_error_code(50046UL));
}

TEST(SslException, ErrorIsTheCodesMessageWhateverTheLastErrorRecordHolds) {
    SslException e(Codes::EngineLoadFailed);
    // Written after the exception was made: if error() read this shared record, the newer text
    // would show up in place of the exception's own message.
    korvo::plugin::exception::record::write("другое", "20001", "Application");
    EXPECT_STREQ(e.error(), "Ошибка загрузки engine");
    // With no OpenSSL text attached, the composed form ends at the closing quote, without a colon.
    EXPECT_EQ(e.composed(), "50003 Ssl 'Ошибка загрузки engine'");
}

TEST(SslErrorText, EmptyQueueGivesEmptyText) {
    ERR_clear_error();
    EXPECT_EQ(SslException::getErrorMsg(), "");
}

TEST(SslErrorText, QueuedLinesAreJoinedWithoutSeparatorOrLineBreakAndTheQueueIsDrained) {
    ERR_clear_error();
    queueError(ASN1_R_TOO_LONG, "first detail");
    queueError(ASN1_R_HEADER_TOO_LONG, "second detail");
    const std::string text = SslException::getErrorMsg();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // "too long" is also part of the second line's "header too long", but find returns the first
    // match, which belongs to the first line.
    const auto first = text.find("too long");
    const auto firstDetail = text.find("first detail");
    const auto second = text.find("header too long");
    const auto secondDetail = text.find("second detail");
    ASSERT_NE(firstDetail, std::string::npos) << text;
    ASSERT_NE(secondDetail, std::string::npos) << text;
    // The reason texts need no presence check of their own: npos is the largest possible position,
    // so a missing one makes one of these comparisons fail.
    EXPECT_LT(first, firstDetail);
    EXPECT_LT(firstDetail, second);
    EXPECT_LT(second, secondDetail);
    // Each line starts with the thread's id; the second one starts right where the first one's detail ends.
    const std::string linePrefix = text.substr(0, text.find(':') + 1);
    // Any separator between the two lines would push the prefix away from this position and fail
    // the comparison.
    EXPECT_EQ(text.compare(firstDetail + std::string("first detail").size(), linePrefix.size(), linePrefix), 0) << text;
    EXPECT_EQ(ERR_peek_error(), 0UL);
    EXPECT_EQ(SslException::getErrorMsg(), "");
}

// A failed OpenSSL call: the result and what it left in the queue.
struct CheckCase {
    const char* name;
    int result;   // what the call answered
    bool queued;  // whether it left a line in the queue
    bool throws;
};

// Success is judged by the result being positive, not by it being 1, so a length such as 57
// passes. The last row shows that a failure is raised even if OpenSSL left no text.
const CheckCase checkCases[] = {
    {"SuccessPassesTheResultThrough", 1, false, false},
    {"LengthIsSuccess", 57, false, false},
    {"ZeroFailsWithTheQueuedText", 0, true, true},
    {"NegativeFailsWithTheQueuedText", -1, true, true},
    {"FailureWithAnEmptyQueueCarriesAnEmptyText", 0, false, true},
};

class SslCheckedCall : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SslCheckedCall, TurnsAFailedCallIntoTheCodedExceptionAndDrainsTheQueue) {
    const auto& c = GetParam();
    ERR_clear_error();
    // The line is queued only when the macro evaluates the call, as with a real OpenSSL function
    // that fails.
    const auto call = [&] {
        if (c.queued) {
            queueError(ASN1_R_TOO_LONG, "call detail");
        }
        return c.result;
    };
    if (!c.throws) {
        // The macro must hand back the result itself and not just a yes or no, so 57 has to come
        // out as 57.
        EXPECT_EQ(KORVO_SSL_CHECK(call(), Codes::DigestFailed), c.result);
        return;
    }
    try {
        KORVO_SSL_CHECK(call(), Codes::DigestFailed);
        // Reached only if the macro did not throw. FAIL records the failure and returns, so the
        // handler below does not swallow it.
        FAIL() << "no exception";
    } catch (const SslException& e) {
        EXPECT_EQ(e.code().value(), 50010);
        const std::string attached = e.record().text;
        if (c.queued) {
            EXPECT_NE(attached.find("call detail"), std::string::npos) << attached;
            // With text present, a colon and the text follow the quoted message; without it, both
            // are left out.
            EXPECT_EQ(e.composed(), "50010 Ssl 'Ошибка дайджеста': " + attached);
        } else {
            EXPECT_EQ(attached, "");
            EXPECT_EQ(e.composed(), "50010 Ssl 'Ошибка дайджеста'");
        }
        // The same text is reachable as attached error info, which is how the engine cases read
        // it. The pointer is null if nothing is attached, hence the check before it is used.
        const auto* module = boost::get_error_info<ssl::exception::Module_>(e);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(*module, attached);
        // The exception names the source file where the check stands, so renaming this file means
        // changing this string.
        EXPECT_NE(std::string(e.what()).find("ssl_exception_test.cpp"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

INSTANTIATE_TEST_SUITE_P(Table, SslCheckedCall, ::testing::ValuesIn(checkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SslCheckedCall, NullPointerFailsAndAPointerPassesThrough) {
    ERR_clear_error();
    EXPECT_THROW(KORVO_SSL_CHECK(EVP_get_digestbyname("no-such-digest"), Codes::GeneralError), SslException);
    // The pointer comes through with its own type, so a lookup can be checked and used in one
    // expression.
    const EVP_MD* md = KORVO_SSL_CHECK(EVP_get_digestbyname("SHA256"), Codes::GeneralError);
    EXPECT_EQ(EVP_MD_get_size(md), 32);
}

TEST(SslFailure, OwnTextReplacesOpenSslsAndTheQueueIsStillDrained) {
    ERR_clear_error();
    // This line must not show in the message, yet it has to leave the queue, or a later failure on
    // this thread would report it as its own.
    queueError(ASN1_R_TOO_LONG, "stale");
    const SslException e = ssl::exception::failure(Codes::SignedAttributeAddFailed, "oid is empty");
    EXPECT_EQ(e.composed(), "50019 Ssl 'Ошибка добавления подписанного атрибута подписи': oid is empty");
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

}  // namespace
