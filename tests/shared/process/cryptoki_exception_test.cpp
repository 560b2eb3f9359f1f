/*
 * Checks how PKCS#11 return values become codes of the Cryptoki category and back, and which texts
 * those codes give. Ordinary values are offset by 40000, and values from 0x80000000 up, which the
 * standard leaves to vendors, start at 49000.
 */
#include "process/cryptoki_exception.h"

#include <gtest/gtest.h>

#include <string>

using korvo::plugin::cryptoki::exception::Codes;
using korvo::plugin::cryptoki::exception::cryptokiCategory;
using korvo::plugin::cryptoki::exception::CryptokiException;
using korvo::plugin::cryptoki::exception::isErrorCode;

namespace {

constexpr unsigned long vendorDefined = 0x80000000UL;

TEST(CryptokiCodes, RoundTripBetweenReturnValuesAndCodes) {
    struct Case {
        unsigned long rv;
        int code;
        bool roundTrips;
    };
    // 0xA0 is 160, giving 40160; vendor value 0x2D is 45, giving 49045. 0x12345 loses its leading
    // 0x10000 and gives 49029, inside the vendor codes' range, so no way back is expected.
    for (auto c : {Case{0xA0, 40160, true}, Case{vendorDefined + 0x2D, 49045, true}, Case{vendorDefined, 49000, true},
                   Case{0x12345, 40000 + 0x2345, false}}) {
        EXPECT_EQ(CryptokiException::fromPKCS11(c.rv), c.code) << c.rv;
        if (c.roundTrips) {
            EXPECT_EQ(CryptokiException::toPKCS11(static_cast<Codes>(c.code)), c.rv) << c.rv;
        }
    }
}

TEST(CryptokiCodes, OnlyOkIsNoError) {
    EXPECT_FALSE(isErrorCode(0));
    for (unsigned long rv : {0x7UL, 0xA0UL, 0xE0UL, 0x191UL, vendorDefined}) {
        EXPECT_TRUE(isErrorCode(rv)) << rv;
    }
}

TEST(CryptokiCodes, MessagesAndDiagnosticTexts) {
    const auto& category = cryptokiCategory();
    EXPECT_EQ(std::string(category.name()), "Cryptoki");
    EXPECT_EQ(category.message(40000), "unknown cryptoki error");
    EXPECT_EQ(category.message(40004), "unknown cryptoki error");
    EXPECT_EQ(category.message(40439), "Библиотека ICL не найдена");
    EXPECT_EQ(category.message(49045), "Библиотека ICL не найдена");
    EXPECT_EQ(category.message(40304), "Недопустимые параметры домена");

    struct Case {
        int code;
        const char* text;
    };
    // The diagnostic text doesn't follow from the category's message: 40304 has a message above,
    // yet is an unknown token error here.
    for (auto c : {Case{40160, "token error ckr_pin_incorrect, code = 0xa0(ckr_pin_incorrect)"},
                   Case{49069, "token error ckr_icl_checksum, code = 0x80000045(ckr_icl_checksum)"},
                   Case{40304, "unknown token error"}, Case{49046, "unknown token error"}}) {
        CryptokiException e(static_cast<Codes>(c.code));
        EXPECT_STREQ(e.error(), c.text);
    }
    CryptokiException pin(CryptokiException::fromPKCS11(0xA0));
    // composed() uses the category's message, not the diagnostic text that error() returns.
    EXPECT_EQ(pin.composed(), "40160 Cryptoki 'Неверный PIN-код'");
}

}  // namespace
