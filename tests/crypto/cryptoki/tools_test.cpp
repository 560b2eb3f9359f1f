// The readers of token texts and the device's own tests: support, filters, order.
#include "cryptoki/tools.h"
#include "crypto_core/device.h"
#include "cryptoki/checked.h"

#include "process/cryptoki_exception.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::cryptoki {
namespace {

// A token record whose model and serial fields hold the texts, blank-padded.
CK_TOKEN_INFO record(const std::string& model, const std::string& serial) {
    CK_TOKEN_INFO info{};
    // The fields of a token record have a fixed width, are padded with blanks and carry no
    // terminating NUL. A text longer than its field is cut by the min below, so the copy cannot
    // run into the next field.
    std::memset(info.model, ' ', sizeof info.model);
    std::memset(info.serialNumber, ' ', sizeof info.serialNumber);
    std::memcpy(info.model, model.data(), std::min(model.size(), sizeof info.model));
    std::memcpy(info.serialNumber, serial.data(), std::min(serial.size(), sizeof info.serialNumber));
    return info;
}

// The id is joined here from model and serial, because the tests of any, unique and the set order
// all depend on it.
Device device(const std::string& model, const std::string& serial, const std::string& label = "Label",
              const std::string& alias = "Aktiv Co.", unsigned long slot = 0) {
    Device made;
    made.slot = slot;
    made.model = model;
    made.serial = serial;
    made.label = label;
    made.alias = alias;
    made.id = model + " " + serial;
    return made;
}

// Every value but CKR_OK is an error of the call, thrown from the calling line; callers that give a value another
// meaning (an already initialised library, no event) test for it first.
TEST(CheckedCalls, EveryValueButOkThrowsWithTheCallSite) {
    EXPECT_NO_THROW(KORVO_CRYPTOKI_CHECK(CKR_OK));
    struct Case {
        CK_RV rv;
        int code;
    };
    // Ordinary values become 40000 plus the value, so CKR_NO_EVENT, which is 8, gives 40008.
    // Vendor values become 49000 plus their offset: 0x45 is 69 and gives 49069.
    for (const Case& c : {Case{CKR_CRYPTOKI_ALREADY_INITIALIZED, 40401}, Case{CKR_NO_EVENT, 40008},
                          Case{CKR_TOKEN_NOT_PRESENT, 40224}, Case{CKR_VENDOR_DEFINED + 0x45, 49069}}) {
        try {
            KORVO_CRYPTOKI_CHECK(c.rv);
            ADD_FAILURE() << c.rv << " passed";
        } catch (const exception::CryptokiException& e) {
            EXPECT_EQ(e.code().value(), c.code);
            // The file name found is that of this test, which works only because the check is a
            // macro expanded where the call stands.
            EXPECT_NE(std::string(e.what()).find("tools_test.cpp"), std::string::npos) << e.what();
            EXPECT_EQ(tokenGone(e), c.rv == CKR_TOKEN_NOT_PRESENT);
        }
    }
}

// ck_trim both returns the text and changes the caller's buffer, so each case checks the two
// results. In the first, 4 characters stay and 12 blanks become NUL. The full 16-character field
// has no NUL at all, so its text must be bounded by the size passed in.
TEST(TokenTexts, TrimOverwritesTrailingBlanksWithNul) {
    struct Case {
        std::string field;
        std::string text;
        std::string buffer;  // the field afterwards
    };
    for (const Case& c : {
             Case{"1234            ", "1234", std::string("1234") + std::string(12, '\0')},
             Case{"                ", "", std::string(16, '\0')},
             Case{"A B             ", "A B", std::string("A B") + std::string(13, '\0')},
             // Only blanks go: a tab or a line feed stays.
             Case{"ABC\t \n  ", "ABC\t \n", std::string("ABC\t \n") + std::string(2, '\0')},
             Case{"FULLFIELD0123456", "FULLFIELD0123456", "FULLFIELD0123456"},
         }) {
        std::vector<unsigned char> buffer(c.field.begin(), c.field.end());
        EXPECT_EQ(ck_trim(buffer.data(), buffer.size()), c.text) << c.field;
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.buffer) << c.field;
    }
}

// ck_string takes a constant buffer and leaves it as it was. It also removes tabs, carriage
// returns and line feeds at the end, which ck_trim keeps.
TEST(TokenTexts, StringEndsAtTheFirstNulAndLosesTrailingWhiteSpace) {
    struct Case {
        std::string field;
        std::string text;
    };
    // The explicit lengths 7 and 3 carry the NUL into the string, where a plain literal would end
    // at it. In the third case the blanks before the NUL go too, which leaves an empty text.
    for (const Case& c : {
             Case{std::string("ABC\0xyz", 7), "ABC"},
             Case{"serial \t\r\n ", "serial"},
             Case{std::string("  \0", 3), ""},
             Case{"no end", "no end"},
         }) {
        const std::vector<unsigned char> buffer(c.field.begin(), c.field.end());
        EXPECT_EQ(ck_string(buffer.data(), buffer.size()), c.text);
    }
}

TEST(TokenTexts, VersionsConvertAndStreamsReadWhole) {
    // The parts of a CK_VERSION are bytes and have to be written as numbers, not as characters: 2
    // and 10 give "2.10".
    EXPECT_EQ(versionText(CK_VERSION{2, 10}), "2.10");
    EXPECT_EQ(versionText(CK_VERSION{0, 0}), "0.0");
    // Fourteen bytes go in and one is taken by get(), so thirteen remain; the NUL among them must
    // not end the reading.
    std::istringstream stream(std::string("bytes\0and more", 14));
    stream.get();  // the rest of the buffer only
    const auto bytes = convert(stream);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("ytes\0and more", 13));
    // A stream built on a null buffer has nothing to read from, and convert must answer with no
    // bytes instead of using that buffer.
    std::istream bufferless(nullptr);
    EXPECT_TRUE(convert(bufferless).empty());
}

TEST(TokenTexts, FoundTestsTheModelPrefixAndTheSerial) {
    const CK_TOKEN_INFO newer = record("Rutoken ECP 2.0", "1234");
    EXPECT_TRUE(found(&newer, "Rutoken ECP"));
    EXPECT_TRUE(found(&newer, "Rutoken ECP 2.0"));
    EXPECT_FALSE(found(&newer, "Rutoken ECP 3.0"));
    // This text is longer than the model field, so it cannot match, and the comparison must not
    // read beyond the field.
    EXPECT_FALSE(found(&newer, "Rutoken ECP 2.0 and more than the field"));
    EXPECT_FALSE(found(nullptr, "Rutoken"));

    struct Case {
        CK_TOKEN_INFO info;
        std::string serial;
        bool found;
    };
    for (const Case& c : {
             // A model that merely begins with a supported one passes.
             Case{newer, "1234", true},
             Case{record("ESMARTToken GOST", "0A1B"), "0A1B", true},
             Case{newer, "12345", false},
             Case{record("Other token", "1234"), "1234", false},
         }) {
        // The wanted device has the model "any", which no record carries: only its serial is used,
        // while the record's own model is tested against the supported ones.
        const auto wanted = boost::make_shared<Device>(device("any", c.serial));
        EXPECT_EQ(found(&c.info, wanted), c.found) << c.serial;
    }
    EXPECT_FALSE(found(&newer, boost::shared_ptr<Device>()));
}

// The comparison is exact, unlike the prefix test of found: "Rutoken ECP 2.0" passes there but is
// refused here, as are other letter case and a trailing blank.
TEST(Devices, OnlyTheFourModelsAreSupportedExactly) {
    for (const char* model : {"Rutoken ECP", "Rutoken ECP 3.0", "JaCarta GOST 2.0", "ESMARTToken GOST"}) {
        EXPECT_TRUE(device(model, "1").supported()) << model;
    }
    for (const char* model : {"Rutoken ECP 2.0", "rutoken ecp", "Rutoken", "", "ESMARTToken GOST "}) {
        EXPECT_FALSE(device(model, "1").supported()) << model;
    }
}

TEST(Devices, ATextNamesADeviceByAnyOfItsTextsLetterCaseAside) {
    const Device rutoken = device("Rutoken ECP 3.0", "0a1b2c3d", "Work key", "Aktiv Co.");
    struct Case {
        std::string text;
        bool allowEmpty;
        bool any;
    };
    // The first five rows match the id, serial, label, model and alias in turn. "Rutoken" and
    // "work" are only beginnings of such texts and do not match.
    for (const Case& c : {
             Case{"RUTOKEN ECP 3.0 0A1B2C3D", false, true},
             Case{"0A1B2C3D", false, true},
             Case{"work KEY", false, true},
             Case{"rutoken ecp 3.0", false, true},
             Case{"aktiv co.", false, true},
             Case{"Rutoken", false, false},
             Case{"work", false, false},
             Case{"", true, true},
             Case{"", false, false},
         }) {
        EXPECT_EQ(rutoken.any(c.text, c.allowEmpty), c.any) << c.text;
    }
    // An empty text without allowEmpty names only a device with an empty text of its own.
    EXPECT_TRUE(device("Rutoken ECP", "1", "").any("", false));

    // Only the id counts for unique; a serial alone names the device for any, but not here.
    EXPECT_TRUE(rutoken.unique("rutoken ecp 3.0 0A1B2C3D"));
    EXPECT_FALSE(rutoken.unique("0A1B2C3D"));
}

// The set is given no comparator, yet it orders by what the devices hold, not by pointer address.
// Five go in and four stay: inserting an equal element leaves the one already there, so label "a"
// is kept and "c" is dropped.
TEST(Devices, SetsOrderByIdThenSlotAndKeepEqualOnesOnce) {
    std::set<boost::shared_ptr<Device>> devices = {
        boost::make_shared<Device>(device("Rutoken ECP", "2", "b", "x", 1)),
        boost::make_shared<Device>(device("Rutoken ECP", "1", "a", "x", 5)),
        boost::make_shared<Device>(device("Rutoken ECP", "1", "other label", "x", 0)),
        // Same id and slot as the second: one device, whatever its other texts.
        boost::make_shared<Device>(device("Rutoken ECP", "1", "c", "y", 5)),
        boost::make_shared<Device>(device("ESMARTToken GOST", "9", "d", "x", 0)),
    };
    std::vector<std::string> order;
    for (const auto& each : devices) {
        // The label is part of the text to show which of two equal devices was kept.
        order.push_back(each->id + "/" + std::to_string(each->slot) + "/" + each->label);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ESMARTToken GOST 9/0/d", "Rutoken ECP 1/0/other label",
                                               "Rutoken ECP 1/5/a", "Rutoken ECP 2/1/b"}));
}

}  // namespace
}  // namespace korvo::plugin::cryptoki
