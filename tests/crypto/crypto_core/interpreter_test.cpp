/*
 * Checks the two uses of Interpreter::interpret: turning an alias into its canonical text, and
 * reading a message's JSON data into a record. The alias table covers single spellings with the
 * expected result and "changed" flag, and a second test derives further spellings from the
 * constant tables themselves, so new entries there are tested without edits here. The last test
 * shows that unreadable data gives an empty pointer.
 */
#include "crypto_core/interpreter.h"

#include "crypto_core/crypto_constants.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <ostream>
#include <string>

namespace {

using korvo::plugin::crypto::Interpreter;
namespace constant = korvo::plugin::crypto::constant;

struct AliasCase {
    std::string alias;
    std::string canonical;
    // False both for text that is already canonical and for text that matches no alias; in either
    // case the result equals the input.
    bool changed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AliasCase.
void PrintTo(const AliasCase& c, std::ostream* out) {
    *out << "'" << c.alias << "'";
}

class Aliases : public ::testing::TestWithParam<AliasCase> {};

TEST_P(Aliases, GiveTheCanonicalValueOrTheAliasUnchanged) {
    // Starts as the opposite of the expected value, so the check fails if interpret leaves the
    // flag unwritten.
    bool changed = !GetParam().changed;
    EXPECT_EQ(Interpreter::interpret(GetParam().alias, &changed), GetParam().canonical);
    EXPECT_EQ(changed, GetParam().changed);
    EXPECT_EQ(Interpreter::interpret(GetParam().alias), GetParam().canonical);
}

// Case, hyphens and underscores do not matter, but folding covers ASCII letters only: "рутокен эцп
// 2.0" matches and "Рутокен ЭЦП 2.0" does not. Spaces count, so a doubled or leading one prevents
// a match. The last row passes its length explicitly to keep the NUL byte, which also prevents a
// match.
INSTANTIATE_TEST_SUITE_P(
    Table, Aliases,
    ::testing::Values(
        AliasCase{"SHA-256", "sha256", true}, AliasCase{"sha256", "sha256", false}, AliasCase{"CN", "2.5.4.3", true},
        AliasCase{"Cn", "2.5.4.3", true}, AliasCase{"c_n", "2.5.4.3", true}, AliasCase{"C", "2.5.4.6", true},
        AliasCase{"T", "2.5.4.12", true}, AliasCase{"Title", "2.5.4.12", true},
        AliasCase{"E", "1.2.840.113549.1.9.1", true}, AliasCase{"emailAddress", "1.2.840.113549.1.9.1", true},
        AliasCase{"SNILS", "1.2.643.100.3", true}, AliasCase{"INN_LE", "1.2.643.100.4", true},
        AliasCase{"GOST2012_256_TC26_A", "1.2.643.7.1.2.1.1.1", true},
        AliasCase{"gost-2012-256-tc26-a", "1.2.643.7.1.2.1.1.1", true},
        AliasCase{"GOST2012_256_CRYPTOPRO_XCH_B", "1.2.643.2.2.36.1", true},
        AliasCase{"GOST2001_CRYPTOPRO_XCH_A", "1.2.643.2.2.36.0", true},
        AliasCase{"GOST2012_512_TC26_C", "1.2.643.7.1.2.1.2.3", true},
        AliasCase{"AUTH_ATTRIBUTE_SIGNING_TIME", "1.2.840.113549.1.9.5", true},
        AliasCase{"authAttributeDocumentDescription", "1.3.6.1.4.1.311.88.2.2", true},
        AliasCase{"Certificate Authority", "ca", true}, AliasCase{"CERTIFICATE_AUTHORITY", "ca", true},
        AliasCase{"certificate  authority", "certificate  authority", false},
        AliasCase{"URI_SMEV_TRANSFORM", "urn://smev-gov-ru/xmldsig/transform", true},
        AliasCase{"uri_exc_c14n_noc", "http://www.w3.org/2001/10/xml-exc-c14n#", true},
        AliasCase{"URI_ENVELOPE", "http://www.w3.org/2000/09/xmldsig#enveloped-signature", true},
        AliasCase{"SMEV3", "detached", true}, AliasCase{"smev2", "wssecurity", true},
        AliasCase{"ESMART Token GOST", "ESMARTToken GOST", true}, AliasCase{"рутокен эцп 2.0", "Rutoken ECP", true},
        AliasCase{"рутокен эцп 3.0", "Rutoken ECP 3.0", true}, AliasCase{"Рутокен ЭЦП 2.0", "Рутокен ЭЦП 2.0", false},
        AliasCase{"JaCarta SE 2 ГОСТ", "JaCarta SE 2 ГОСТ", false},
        AliasCase{"jacarta se 2 гост", "JaCarta GOST 2.0", true}, AliasCase{"Key_Agreement", "keyagreement", true},
        AliasCase{"Remote-Passport", "remotepassport", true}, AliasCase{"UTCTime", "utctime", true},
        AliasCase{"OctetString", "octetstring", true}, AliasCase{"2.5.4.3", "2.5.4.3", false},
        AliasCase{"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.1", false}, AliasCase{"Foo-Bar", "Foo-Bar", false},
        AliasCase{"", "", false}, AliasCase{" cn", " cn", false}, AliasCase{"cnx", "cnx", false},
        AliasCase{std::string("cn\0", 3), std::string("cn\0", 3), false}));

TEST(Interpreter, CanonicalWordsStandForThemselvesInAnySpelling) {
    for (const auto* table : {&constant::asn1_types, &constant::key_usages, &constant::identification_kinds}) {
        for (const auto& entry : table->left) {
            // Upper-cases ASCII letters and puts an underscore after every character, the last
            // included, so "ca" would become "C_A_".
            std::string shouted;
            for (const char c : entry.first) {
                shouted += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
                shouted += '_';
            }
            bool changed = false;
            EXPECT_EQ(Interpreter::interpret(entry.first, &changed), entry.first);
            EXPECT_FALSE(changed);
            EXPECT_EQ(Interpreter::interpret(shouted, &changed), entry.first) << shouted;
            EXPECT_TRUE(changed);
        }
    }
    // The canonical text must be a key of hash_algorithms, so an alias whose target is missing
    // from that table fails here.
    for (const char* hash : {"MD4", "MD-5", "SHA_1", "SHA-224", "SHA-384", "SHA-512"}) {
        EXPECT_EQ(constant::hash_algorithms.count(Interpreter::interpret(hash)), 1u) << hash;
    }
}

struct Record {
    std::string name;
    std::string note;

    template <class Io>
    void json_io(Io& io) {
        // Reading fails without "name", while "note" may be left out.
        io& korvo::plugin::json_dto::mandatory("name", name) & korvo::plugin::json_dto::optional("note", note);
    }
};

TEST(Interpreter, MessageDataReadAsRecordOrEmptyOnAnyReadingError) {
    auto message = boost::make_shared<korvo::plugin::format::Message>();
    message->method.data = R"({"name":"CN","note":"as given"})";
    const auto record = Interpreter::interpret<Record>(message);
    // Stops the test here on a null result, before the lines below dereference it.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "CN");  // no alias is applied to the record
    EXPECT_EQ(record->note, "as given");

    // In turn: no text, broken JSON, an array in place of an object, the mandatory name missing,
    // and a name that is a number or null.
    for (const char* data : {"", "{", "[]", "{}", R"({"name":5})", R"({"name":null})"}) {
        message->method.data = data;
        EXPECT_FALSE(Interpreter::interpret<Record>(message)) << data;
    }
}

}  // namespace
