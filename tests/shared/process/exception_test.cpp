/*
 * Pins down the texts of the error model, which live in two places: the process record, read
 * through LastError and record::read, and the error object, read through error(), composed() and
 * what(). Constructing an error replaces the record, even when nothing is thrown. setValue and
 * setFileInfoValue then add to both places, while LastError::clean resets the record alone. The
 * order of these calls within a test therefore decides what it sees.
 */
#include "process/exception.h"
#include "process/error_record.h"

#include <gtest/gtest.h>

#include <string>

namespace ex = korvo::plugin::exception;
using ex::ApplicationErrors;
using ex::ApplicationException;
using ex::LastError;

namespace {

namespace record = ex::record;

struct CategoryCase {
    int code;
    const char* message;
};

class ApplicationMessages : public ::testing::TestWithParam<CategoryCase> {};

// The codes have gaps: 20010 and 20012 have texts but 20011 between them does not, and like 20025
// and -1 it must answer the fallback text instead of failing.
TEST_P(ApplicationMessages, CategoryAnswersTableTextOrUnknown) {
    EXPECT_EQ(ex::applicationCategory().message(GetParam().code), GetParam().message);
}

// Cases are named by index because a test name may hold only ASCII letters and digits, which rules
// out the messages and the minus sign of -1.
INSTANTIATE_TEST_SUITE_P(Table, ApplicationMessages,
                         ::testing::Values(CategoryCase{0, "Успешное выполнение операции"},
                                           CategoryCase{20001, "Общая ошибка"}, CategoryCase{20005, "Не найден метод"},
                                           CategoryCase{20010, "Неподдерживаемый механизм конвертации"},
                                           CategoryCase{20011, "unknown app error"},
                                           CategoryCase{20012, "Выходные данные повреждены"},
                                           CategoryCase{20023, "Превышен максимальный размер ответа в 10 Мбайт"},
                                           CategoryCase{20024, "Ошибка при формировании файла"},
                                           CategoryCase{20025, "unknown app error"},
                                           CategoryCase{-1, "unknown app error"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ErrorModel, ComposesCodeCategoryMessageAndAttachedText) {
    ApplicationException e(ApplicationErrors::fileNotFound);
    ex::setValue(e, "/tmp/a.txt");
    EXPECT_EQ(std::string(LastError().what()), "20009 Application 'Файл не найден': /tmp/a.txt");
    EXPECT_EQ(e.composed(), "20009 Application 'Файл не найден': /tmp/a.txt");
    EXPECT_STREQ(e.error(), "Файл не найден");
    EXPECT_EQ(e.code().value(), 20009);
    // Compares addresses, since std::error_category objects are equal only when they are the same
    // object; a second instance with the same name would break error_code comparisons.
    EXPECT_EQ(&e.code().category(), &ex::applicationCategory());
}

TEST(ErrorModel, SuccessAndUnknownCodesCompose) {
    ApplicationException ok(ApplicationErrors::success);
    EXPECT_EQ(std::string(LastError().what()), "0 Application 'Успешное выполнение операции'");
    // Built only for its effect on the record. The base class takes an arbitrary std::error_code,
    // so a code outside the enumeration can reach the category and gets its fallback text.
    ex::Exception unknown(std::error_code(20011, ex::applicationCategory()));
    EXPECT_EQ(std::string(LastError().what()), "20011 Application 'unknown app error'");
}

// The record holds the code as text, so a conversion through an unsigned type would show here as a
// large positive number. The category is the name of the error_code's own category, not a fixed
// "Application".
TEST(ErrorModel, NegativeCodeIsWrittenSigned) {
    ex::Exception e(std::error_code(-5, std::generic_category()));
    EXPECT_EQ(record::read().code, "-5");
    EXPECT_EQ(record::read().category, "generic");
}

TEST(ErrorModel, ConstructionClearsTheAttachedValuesFirst) {
    ApplicationException first(ApplicationErrors::generalError);
    ex::setValue(first, "attached");
    ex::setFileInfoValue(first, " file");
    EXPECT_EQ(record::read().text, "attached");
    EXPECT_EQ(record::read().fileInfo, " file");

    // Replaces message, code and category and empties both attached values; otherwise the new
    // error would be reported with the details of the first one.
    ApplicationException second(ApplicationErrors::dataNotFound);
    const record::Snapshot now = record::read();
    EXPECT_TRUE(now.present);
    EXPECT_EQ(now.message, "Данные не найдены");
    EXPECT_EQ(now.code, "20006");
    EXPECT_EQ(now.category, "Application");
    EXPECT_EQ(now.text, "");
    EXPECT_EQ(now.fileInfo, "");
    EXPECT_EQ(std::string(LastError().what()), "20006 Application 'Данные не найдены'");
}

TEST(ErrorModel, AttachedValuesOrderAndEmptyValuesCountAsAbsent) {
    ApplicationException e(ApplicationErrors::fileNotFound);
    // An empty value must not leave a bare ": " behind the message.
    ex::setFileInfoValue(e, "");
    EXPECT_EQ(std::string(LastError().what()), "20009 Application 'Файл не найден'");
    ex::setValue(e, "text");
    EXPECT_EQ(std::string(LastError().what()), "20009 Application 'Файл не найден': text");
    // File info goes before the text although it was attached later, with a comma between them.
    // The two spaces after the colon are the separator's own and the one that starts the value.
    ex::setFileInfoValue(e, " name: a.txt");
    EXPECT_EQ(std::string(LastError().what()), "20009 Application 'Файл не найден':  name: a.txt,text");
    EXPECT_EQ(e.composed(), "20009 Application 'Файл не найден':  name: a.txt,text");
}

// Attached texts longer than 1,024 bytes are cut on a UTF-8 character boundary and end with "...", in the record
// and in the error's own texts alike.
TEST(ErrorModel, LongAttachedTextsAreCutOnACharacterBoundary) {
    const std::string ya = "\xd1\x8f";             // 2 bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes
    // The limit counts the kept text without the dots, so a cut text can take 1,027 bytes. With
    // 1,023 letters and a two-byte character, the character would end at byte 1,025, so it is
    // dropped whole and 1,023 bytes stay.
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        {"exactlyTheLimit", std::string(1024, 'a'), std::string(1024, 'a')},
        {"oneByteMore", std::string(1025, 'a'), std::string(1024, 'a') + "..."},
        {"twoByteLetterAcrossTheLimit", std::string(1023, 'a') + ya + "tail", std::string(1023, 'a') + "..."},
        {"twoByteLettersEndingAtTheLimit",
         [&] {
             std::string text;
             for (int i = 0; i < 600; ++i) {
                 text += ya;
             }
             return text;
         }(),
         [&] {
             // 512 letters of 2 bytes fill the 1,024 bytes exactly, so the cut falls between two
             // characters and none is lost to rounding.
             std::string text;
             for (int i = 0; i < 512; ++i) {
                 text += ya;
             }
             return text + "...";
         }()},
        {"fourByteSignAcrossTheLimit", std::string(1022, 'a') + emoji + "b", std::string(1022, 'a') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationException e(ApplicationErrors::methodNotFound);
        ex::setValue(e, c.text);
        EXPECT_EQ(e.record().text, c.kept);
        EXPECT_EQ(std::string(LastError().what()), e.composed());
        // The text from above is still attached, so the record now carries two long values; each
        // is cut by itself and they do not share one limit.
        ex::setFileInfoValue(e, c.text);
        EXPECT_EQ(e.record().fileInfo, c.kept);
        EXPECT_EQ(std::string(LastError().what()), e.composed());
    }
}

TEST(ErrorModel, CleanResetsTheRecordAndDropsTheAttachedValues) {
    ApplicationException e(ApplicationErrors::generalError);
    ex::setValue(e, "x");
    ex::setFileInfoValue(e, " y");
    LastError::clean();
    const record::Snapshot now = record::read();
    // Joining the two values checks both at once: the sum is empty only if each of them is.
    EXPECT_EQ(now.text + now.fileInfo, "");
    EXPECT_EQ(std::string(LastError().what()), "0 Application 'Успешное выполнение операции'");
}

TEST(ErrorModel, LaterErrorsDoNotChangeAnEarlierErrorsOwnTexts) {
    ApplicationException first(ApplicationErrors::generalError);
    ex::setValue(first, "x");
    ApplicationException second(ApplicationErrors::cancelledByUser);
    // The process record follows the newest error and lost the attached text ...
    EXPECT_EQ(std::string(LastError().what()), "20003 Application 'Операция отменена пользователем'");
    // ... while each error keeps describing itself.
    EXPECT_STREQ(first.error(), "Общая ошибка");
    // The attached text survives in the first error because it is kept in the object as well as in
    // the record.
    EXPECT_EQ(first.composed(), "20001 Application 'Общая ошибка': x");
    EXPECT_STREQ(second.error(), "Операция отменена пользователем");
}

TEST(ErrorModel, WhatCarriesTheThrowSiteOnlyWhenThrownWithALocation) {
    ApplicationException plain(ApplicationErrors::generalError);
    EXPECT_EQ(std::string(plain.what()), "20001 Application 'Общая ошибка'");

    int line = 0;
    try {
        // Must stay directly above the throw: the expected line number is this line plus one, so a
        // line put between them fails the test.
        line = __LINE__ + 1;
        KORVO_THROW(ApplicationException(ApplicationErrors::requestFormatError));
    } catch (const ex::Exception& e) {
        // The throw site follows a tab and shows the file name without its directories. TestBody
        // is the method into which GoogleTest puts the body of a test.
        EXPECT_EQ(std::string(e.what()), "20015 Application 'Ошибка формата запроса'\t(exception_test.cpp:" +
                                             std::to_string(line) + ") TestBody");
        EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
    }
}

TEST(ErrorModel, ContextTagsTravelWithTheThrownError) {
    try {
        ApplicationException e(ApplicationErrors::methodNotFound);
        // Each << attaches a tag to the error and returns it, so the tags chain, and they must
        // still be there when it is caught as the base class.
        KORVO_THROW(e << ex::Module_("crypto") << ex::Method_("sign"));
    } catch (const ex::Exception& e) {
        ASSERT_NE(boost::get_error_info<ex::Module_>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<ex::Module_>(e), "crypto");
        EXPECT_EQ(*boost::get_error_info<ex::Method_>(e), "sign");
        // A tag that was never attached is reported as a null pointer, so readers have to check
        // before they dereference.
        EXPECT_EQ(boost::get_error_info<ex::Path_>(e), nullptr);
    }
}

TEST(ErrorModel, LastErrorErrorNamesErrno) {
    // Set immediately before the read, because a library call in between may overwrite errno.
    errno = 2;
    EXPECT_STREQ(LastError().error(), "LastError  code: 2");
}

}  // namespace
