// Devices read from the soft token, and their flat view for the "tokens" answer.
#include "soft_token.h"

#include "crypto_core/device.h"
#include "crypto_core/device_wrapper.h"
#include "cryptoki/provider.h"

#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "shared/converter.h"
#include "shared/json/binding.h"

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace korvo::plugin::cryptokitest {
namespace {

using cryptoki::Device;
using DeviceTest = TokenTest;

// The spec leaves the model alone, so "Rutoken ECP" below comes from neutralToken. The constructor
// fills the device from the record of the slot it is given; alias and id are not set in the spec
// and are derived from other fields.
TEST_F(DeviceTest, ReadsTheTokenRecordTrimmedAndLogsIt) {
    admin::TokenSpec spec = neutralToken(2);
    spec.serial = "1234";
    spec.label = "Work key";
    spec.manufacturer = "Aktiv Co.";
    // A minor number of 10 and one of 1 tell plain decimal printing from padding or cutting: {2,
    // 10} has to read "2.10" and {3, 1} has to read "3.1".
    spec.hardware = {2, 10};
    spec.firmware = {3, 1};
    root().addToken(spec);
    SoftToken token;
    const Device device(&token, 2);
    EXPECT_EQ(device.token, &token);
    EXPECT_EQ(device.slot, 2u);
    EXPECT_EQ(device.label, "Work key");
    EXPECT_EQ(device.model, "Rutoken ECP");
    EXPECT_EQ(device.serial, "1234");
    // The manufacturer of the record becomes the alias.
    EXPECT_EQ(device.alias, "Aktiv Co.");
    // The id is the model, a space and the serial: "Rutoken ECP" and "1234" give "Rutoken ECP
    // 1234". The views tested below show it as both store and provider.
    EXPECT_EQ(device.id, "Rutoken ECP 1234");
    EXPECT_EQ(device.hardwareVersion, "2.10");
    EXPECT_EQ(device.firmwareVersion, "3.1");
    // Comparing the whole vector also demands that one device writes one such message.
    EXPECT_EQ(log.texts("cryptoki: create device:"),
              std::vector<std::string>{"cryptoki: create device:\nlabel: Work key\nmodel: Rutoken ECP\nserial: "
                                       "1234\nalias: Aktiv Co.\nid: Rutoken ECP 1234"});
}

TEST_F(DeviceTest, ARefusedRecordOrAMissingInterfaceMakesNoDevice) {
    root().addToken(neutralToken(0));
    SoftToken token;
    // The fault makes the token answer 0x30, CKR_DEVICE_ERROR. 0x30 is 48, and the code expected
    // below is 40000 plus 48, with the return value repeated in the text.
    root().addFault("C_GetTokenInfo rv=0x30");
    try {
        Device(&token, 0);
        ADD_FAILURE() << "a device of a refused record";
    } catch (const cryptoki::exception::CryptokiException& e) {
        EXPECT_EQ(e.code().value(), 40048);
        EXPECT_STREQ(e.error(), "token error ckr_device_error, code = 0x30(ckr_device_error)");
    }
    // Without a token module, or with a library that cannot start, there is nothing to read.
    root().addFault("C_Initialize rv=0x5");
    // The first owner is a module whose library fails to initialize, the second is no module at
    // all. The casts give both elements one type, without which the braced list could not be
    // looped over.
    for (const module::IToken* owner : {static_cast<const module::IToken*>(&token), (const module::IToken*)nullptr}) {
        try {
            Device(owner, 0);
            ADD_FAILURE() << "a device without an interface";
        } catch (const crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), 30011);
        }
    }
    // None of the three attempts above may log a creation, so the message has to come after the
    // steps that can throw.
    EXPECT_TRUE(log.texts("cryptoki: create device:").empty());
}

TEST_F(DeviceTest, ViewWritesUtf8TextsAndTheTokensContainers) {
    admin::TokenSpec spec = neutralToken(0);
    spec.label = "Ключ Иванова";
    spec.model = "JaCarta GOST 2.0";
    spec.serial = "JC01";
    root().addToken(spec);
    // key-b is made before key-a so that the list in the JSON below shows an order by name, not by
    // creation.
    root().generate(0, "1.2.643.7.1.2.1.1.1", "key-b");
    root().generate(0, "1.2.643.7.1.2.1.1.1", "key-a");
    // A public key without an ID is a container with an empty name; a lone private key is none.
    root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_KEY_TYPE=ulong:48", "CKA_TOKEN=true"});
    // Class 3 is a private key, so "lone" must be missing from the list below, while the public
    // key of class 2 above adds the empty name.
    root().addObject(0, {"CKA_CLASS=ulong:3", "CKA_KEY_TYPE=ulong:48", "CKA_TOKEN=true", "CKA_ID=lone"});
    SoftToken token;
    const Device device(&token, 0);
    EXPECT_NE(device.label, "Ключ Иванова") << "the device keeps the token's CP1251 bytes";
    EXPECT_EQ(json_dto::to_json(Wrapper<Device>(device)),
              R"({"store":"JaCarta GOST 2.0 JC01","provider":"JaCarta GOST 2.0 JC01","label":"Ключ Иванова",)"
              R"("serial":"JC01","model":"JaCarta GOST 2.0","containers":["","key-a","key-b"],"certificates":[]})");

    // A device that names no token has no containers or certificates; two views equal in their five texts are one.
    Device loose = device;
    // The copy keeps the texts read earlier. Without a module to ask, the view must still be
    // built, with both lists empty.
    loose.token = nullptr;
    loose.slot = 7;
    EXPECT_EQ(json_dto::to_json(Wrapper<Device>(loose)),
              R"({"store":"JaCarta GOST 2.0 JC01","provider":"JaCarta GOST 2.0 JC01","label":"Ключ Иванова",)"
              R"("serial":"JC01","model":"JaCarta GOST 2.0","containers":[],"certificates":[]})");
    // A set takes two views for one when neither sorts before the other. These two differ in their
    // containers, which therefore must not take part in the comparison, or the size would be 2.
    const std::set<Wrapper<Device>> views = {Wrapper<Device>(device), Wrapper<Device>(loose)};
    EXPECT_EQ(views.size(), 1u);
}

// A token names itself one way everywhere: its provider goes by the view's "provider" text, and a byte that CP1251
// lacks (0x98) reads as U+FFFD instead of failing the view (which failed the listing of every token).
TEST_F(DeviceTest, ATokenNamesItselfOneWayEverywhere) {
    // label and serial are what the token is given, the hex: form being raw bytes; viewLabel and
    // viewSerial are the UTF-8 texts that the JSON must show.
    struct Row {
        const char* label;
        const char* serial;
        std::string viewLabel;
        std::string viewSerial;
    };
    // EF BF BD is U+FFFD in UTF-8 and stands where the token holds 0x98. The last literal is split
    // because a hex escape takes in the hex digits that follow it: \xBD04 would be read as one
    // escape.
    const Row rows[] = {
        {"Ключ", "Ж0000002", "Ключ", "Ж0000002"},
        {"hex:4f6464986b6579", "R0000003", "Odd\xEF\xBF\xBDkey", "R0000003"},
        {"Spare", "hex:523030303030983034", "Spare",
         "R00000\xEF\xBF\xBD"
         "04"},
    };
    SoftToken token;
    CK_SLOT_ID slot = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.viewSerial);
        admin::TokenSpec spec = neutralToken(slot);
        spec.label = row.label;
        spec.serial = row.serial;
        root().addToken(spec);
        // The increment hands the current slot to the device and then moves on, so the next row's
        // token gets a slot of its own beside the earlier ones.
        const auto device = boost::make_shared<Device>(&token, slot++);
        const std::string id = "Rutoken ECP " + row.viewSerial;
        EXPECT_EQ(json_dto::to_json(Wrapper<Device>(*device)), R"({"store":")" + id + R"(","provider":")" + id +
                                                                   R"(","label":")" + row.viewLabel +
                                                                   R"(","serial":")" + row.viewSerial +
                                                                   R"(","model":"Rutoken ECP","containers":[],)"
                                                                   R"("certificates":[]})");
        // The provider is built from the device, not from the view, and its name is UTF-16. Turned
        // back to UTF-8 it must match the view's text, replacement character included.
        const cryptoki::Provider provider(device);
        EXPECT_EQ(converter::utf16_to_utf8(provider.name()), id);
        EXPECT_EQ(provider.containerPrefix(), boost::optional<std::string>("rt1")) << "its row of the provider table";
    }
}

TEST_F(DeviceTest, ViewOrderIsStoreLabelSerialModelProvider) {
    std::set<Wrapper<Device>> views;
    // The ids and labels are chosen to disagree: "z" sorts after "a" and "b", yet its view comes
    // first because store "Rutoken ECP 1" is compared before the label. The two views of one store
    // are then ordered by label.
    for (const auto& [id, label] : std::vector<std::pair<std::string, std::string>>{
             {"Rutoken ECP 2", "b"}, {"Rutoken ECP 1", "z"}, {"Rutoken ECP 2", "a"}}) {
        Device device;
        device.id = id;
        device.label = label;
        views.insert(Wrapper<Device>(device));
    }
    std::vector<std::string> order;
    for (const auto& view : views) {
        order.push_back(view.store + "/" + view.label);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Rutoken ECP 1/z", "Rutoken ECP 2/a", "Rutoken ECP 2/b"}));
}

TEST_F(DeviceTest, ATokenGoneSinceItWasListedHasNoContainers) {
    struct Case {
        const char* what;
        // Runs after the device was built, so the device keeps a slot number whose token, or
        // reader, is no longer there.
        std::function<void()> change;
    };
    for (const Case& c :
         {Case{"taken out", [] { root().removeToken(0); }}, Case{"reader unplugged", [] { root().deleteToken(0); }}}) {
        SCOPED_TRACE(c.what);
        root().reset();
        root().addToken(neutralToken(0));
        root().generate(0, "1.2.643.7.1.2.1.1.1", "key-a");
        SoftToken token;
        const Device device(&token, 0);
        // Shows that the container was visible before the change; otherwise the empty results
        // below would prove nothing.
        EXPECT_EQ(token.containers(device), std::set<std::string>{"key-a"});
        c.change();
        EXPECT_TRUE(token.containers(device).empty());
        EXPECT_TRUE(Wrapper<Device>(device).containers.empty());
    }
}

TEST_F(DeviceTest, AFailingContainerSearchFailsTheView) {
    root().addToken(neutralToken(0));
    SoftToken token;
    const Device device(&token, 0);
    // Set after the device was read, so that the fault meets the view's search and not the
    // constructor. Unlike a token that is gone, a device error must not pass for an empty list.
    root().addFault("C_FindObjectsInit rv=0x30");
    // The braces matter: with parentheses the statement would declare a new variable named device
    // instead of building a view of the existing one.
    EXPECT_THROW(Wrapper<Device>{device}, cryptoki::exception::CryptokiException);
    // The session opened for the search was closed.
    EXPECT_EQ(calls("C_OpenSession"), calls("C_CloseSession"));
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
