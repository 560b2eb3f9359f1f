/*
 * Checks both directions between ASN.1 time and Boost's ptime: text read into a moment, and a
 * moment written as DER. Reading answers bad input with not_a_date_time and does not throw, while
 * writing throws on that same value, so a failed read cannot end up encoded as a time.
 */
#include "crypto_core/asn_time.h"

#include <openssl/asn1.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace asn = korvo::plugin::asn;
namespace pt = boost::posix_time;

namespace {

TEST(AsnTimeText, ReadsGeneralizedTimeAndAnswersNotADateTimeForAnythingElse) {
    const struct {
        const char* text;
        const char* expected;  // ISO form, or nullptr for not-a-date-time
    } cases[] = {
        {"20240131235959Z", "20240131T235959"},
        {"20240131235959", "20240131T235959"},
        {"19500101000000Z", "19500101T000000"},
        {"", nullptr},
        {"abcdefghijklmn", nullptr},
        {"2024013123", nullptr},
        {"20241301000000Z", nullptr},  // month 13
        {"20240230000000Z", nullptr},  // 30 February
        {"20240131245959Z", nullptr},  // hour 24
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pt::ptime parsed;
        // The format takes a four-digit year, and the closing Z may be absent, as the first two
        // rows show.
        ASSERT_NO_THROW(parsed = asn::converter::utc_time_to_ptime(c.text, asn::constant::utcTimeFormat));
        if (c.expected == nullptr) {
            EXPECT_TRUE(parsed.is_not_a_date_time()) << parsed;
        } else {
            EXPECT_EQ(parsed, pt::from_iso_string(c.expected));
        }
    }
}

// UTCTime holds the years 1950 to 2049 only; any other year is written as GeneralizedTime.
TEST(AsnTimeDer, UtcTimeOnlyFrom1950To2049) {
    // The first byte is the type, 0x17 for UTCTime and 0x18 for GeneralizedTime, the second the
    // length: 13 characters with a two-digit year, 15 with four. The literals are split there
    // because a hex escape would swallow the digits that follow.
    const struct {
        const char* moment;
        std::string der;
    } cases[] = {
        {"19491231T235959", std::string("\x18\x0F") + "19491231235959Z"},
        {"19500101T000000", std::string("\x17\x0D") + "500101000000Z"},
        {"20240131T100000", std::string("\x17\x0D") + "240131100000Z"},
        {"20491231T235959", std::string("\x17\x0D") + "491231235959Z"},
        {"20500101T000000", std::string("\x18\x0F") + "20500101000000Z"},
        {"14000101T000000", std::string("\x18\x0F") + "14000101000000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        const pt::ptime moment = pt::from_iso_string(c.moment);
        const std::string der = asn::toAsnTime(moment);
        EXPECT_EQ(der, c.der);
        // OpenSSL chooses the same type for the moment and reads our bytes back to it.
        const long seconds = (moment - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
        // Moments before 1970 give a negative count, down to the year 1400, the earliest that
        // Boost's dates hold.
        ASN1_TIME* own = ASN1_TIME_set(nullptr, static_cast<time_t>(seconds));
        ASSERT_NE(own, nullptr);
        unsigned char* encoded = nullptr;
        // Given a null pointer, OpenSSL allocates the buffer itself, so the caller has to release
        // it with OPENSSL_free.
        const int length = i2d_ASN1_TIME(own, &encoded);
        ASN1_TIME_free(own);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)), der);
        OPENSSL_free(encoded);
    }
}

TEST(AsnTimeDer, SpecialValuesAreNoMoment) {
    EXPECT_THROW(asn::toAsnTime(pt::ptime(pt::not_a_date_time)), std::out_of_range);
    EXPECT_THROW(asn::toAsnTime(pt::ptime(pt::pos_infin)), std::out_of_range);
}

}  // namespace
