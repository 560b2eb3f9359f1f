/*
 * Pins down how CertificateNameInfo behaves as a map with a fixed set of object identifiers as
 * keys and optional text as values. The tests cover the initial state, setting and reading values,
 * the two joining functions and the conversion with a caller's formatter. Each test builds its own
 * objects, so they can run in any order.
 */
#include "crypto_core/certificate_name_info.h"

#include "shared/converter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using korvo::plugin::converter::utf16_to_utf8;
using korvo::plugin::crypto::CertificateNameInfo;

// Optional wide values as readable narrow text.
std::string shown(const boost::optional<std::wstring>& value) {
    // The quotes keep a missing value apart from the text "none", and an empty text shows as ''.
    return value ? "'" + utf16_to_utf8(*value) + "'" : std::string("none");
}

TEST(CertificateNameInfo, HoldsTheEighteenKeysWithoutValues) {
    const CertificateNameInfo info;
    // Collecting the keys in a sorted set makes the comparison independent of the map's iteration
    // order.
    std::set<std::wstring> keys;
    for (const auto& entry : info) {
        keys.insert(entry.first);
        EXPECT_FALSE(entry.second) << utf16_to_utf8(entry.first);
    }
    const std::set<std::wstring> expected{L"2.5.4.3",       L"2.5.4.4",
                                          L"2.5.4.42",      L"1.2.840.113549.1.9.1",
                                          L"1.2.643.100.3", L"2.5.4.11",
                                          L"2.5.4.10",      L"1.2.643.3.131.1.1",
                                          L"1.2.643.100.4", L"1.2.643.3.61.502710.1.7",
                                          L"1.2.643.100.1", L"1.2.643.100.5",
                                          L"2.5.4.17",      L"2.5.4.9",
                                          L"2.5.4.8",       L"2.5.4.7",
                                          L"2.5.4.6",       L"2.5.4.12"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(info.values_to_string(L";"), L"");
    EXPECT_EQ(info.keys_values_to_string(L"=", L", "), L"");
}

TEST(CertificateNameInfo, SetValueAcceptsOnlyTheExactKeysAndNeverAddsOne) {
    struct Case {
        const wchar_t* key;
        bool accepted;
    };
    // The postal code is the four-arc "2.5.4.17" that certificates carry; aliases and other spellings are keys of
    // no attribute.
    const Case cases[] = {{L"2.5.4.17", true}, {L"2.5.4.17.2", false}, {L"2.5.4.3", true}, {L"CN", false},
                          {L"cn", false},      {L"2.5.4.3 ", false},   {L"", false},       {L"1.2.643.100.5", true}};
    for (const auto& c : cases) {
        CertificateNameInfo info;
        SCOPED_TRACE(utf16_to_utf8(c.key));
        EXPECT_EQ(info.set_value(c.key, L"value"), c.accepted);
        // The size is checked for refused keys as well, so an insertion by set_value would show up
        // here.
        EXPECT_EQ(info.size(), 18u);
        EXPECT_EQ(shown(info.get_value(c.key)), c.accepted ? "'value'" : "none");
    }
}

TEST(CertificateNameInfo, LaterValueReplacesEarlierAndEmptyTextCountsAsPresent) {
    CertificateNameInfo info;
    ASSERT_TRUE(info.set_value(L"2.5.4.3", L"first"));
    ASSERT_TRUE(info.set_value(L"2.5.4.3", L"second"));
    EXPECT_EQ(shown(info.get_value(L"2.5.4.3")), "'second'");
    EXPECT_EQ(shown(info.at(L"2.5.4.3")), "'second'");

    CertificateNameInfo empty;
    ASSERT_TRUE(empty.set_value(L"2.5.4.10", L""));
    EXPECT_EQ(shown(empty.get_value(L"2.5.4.10")), "''");
    // The one present value is empty, so the result is just its separator. The 17 entries without
    // a value add nothing, not even a separator.
    EXPECT_EQ(empty.values_to_string(L"|"), L"|");
}

// get_value gives the same answer for a known key without a value and for an unknown key; only
// at() tells them apart, by throwing for the unknown one.
TEST(CertificateNameInfo, GetValueAndAtForKeysOutsideTheSet) {
    const CertificateNameInfo info;
    EXPECT_EQ(shown(info.get_value(L"2.5.4.3")), "none");
    EXPECT_EQ(shown(info.get_value(L"9.9.9")), "none");
    EXPECT_THROW(info.at(L"9.9.9"), std::out_of_range);
}

// The separator follows the last piece too, so a single value "Alpha" joined with "; " gives
// "Alpha; ". Callers that want no trailing separator have to remove it.
TEST(CertificateNameInfo, JoinersEndEveryPieceWithTheSeparator) {
    CertificateNameInfo info;
    info.set_value(L"2.5.4.3", L"Alpha");
    EXPECT_EQ(info.keys_values_to_string(L"=", L", "), L"2.5.4.3=Alpha, ");
    EXPECT_EQ(info.values_to_string(L"; "), L"Alpha; ");

    info.set_value(L"2.5.4.6", L"RU");
    const std::wstring joined = info.keys_values_to_string(L"=", L";");
    // Two pieces in the map's own order.
    EXPECT_TRUE(joined == L"2.5.4.3=Alpha;2.5.4.6=RU;" || joined == L"2.5.4.6=RU;2.5.4.3=Alpha;")
        << utf16_to_utf8(joined);
}

TEST(CertificateNameInfo, ToStringSkipsEntriesWithoutValueOrWithoutFormatterText) {
    CertificateNameInfo info;
    info.set_value(L"2.5.4.3", L"Alpha");
    info.set_value(L"2.5.4.6", L"RU");
    int calls = 0;
    const auto onlyCountry = [&calls](CertificateNameInfo::value_type entry) -> boost::optional<std::wstring> {
        ++calls;
        // The formatter may dereference the value unchecked, because entries without one are not
        // passed to it.
        EXPECT_TRUE(entry.second);
        return entry.first == L"2.5.4.6" ? boost::optional<std::wstring>(*entry.second) : boost::none;
    };
    EXPECT_EQ(info.to_string(onlyCountry), L"RU");
    EXPECT_EQ(calls, 2);

    // An empty formatter throws only when it is called. Here there are values to format; in the
    // next check there are none, so it is not called and the result is empty.
    EXPECT_THROW(info.to_string(CertificateNameInfo::Formatter()), std::bad_function_call);
    EXPECT_EQ(CertificateNameInfo().to_string(CertificateNameInfo::Formatter()), L"");
}

}  // namespace
