/*
 * Checks the JSON that toJson writes for sets of providers, devices and certificates, the JSON of
 * a signature answer, and the flattening of JSON values to plain text. Small builders make fake
 * objects, a test puts them in a std::set, and the resulting text is compared whole or searched
 * for its parts. For devices the lists come through a FakeToken, which looks them up by slot
 * number. Several tests pass objects that differ yet give equal views, because a listing merges
 * those and orders what is left by the views' texts.
 */
#include "crypto_module/listing.h"

#include "fake_crypto_objects.h"

#include "crypto_core/device.h"
#include "shared/modules/token.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <forward_list>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace {

namespace json_dto = korvo::plugin::json_dto;
namespace format = korvo::plugin::crypto::format;
using korvo::plugin::FileInfo;
using korvo::plugin::Session;
using korvo::plugin::Wrapper;
using korvo::plugin::crypto::ICertificate;
using korvo::plugin::crypto::IProvider;
using korvo::plugin::crypto::testing::FakeCertificate;
using korvo::plugin::crypto::testing::FakeProvider;
using korvo::plugin::crypto::testing::makeDevice;
using korvo::plugin::cryptoki::Device;
using korvo::plugin::module::toJson;

// A token module that reports the containers and certificates a test gives each slot.
class FakeToken : public korvo::plugin::module::IToken {
public:
    // Keyed by Device::slot, as is certificateSets. A slot without an entry counts as an empty
    // list, so a test fills in just the slots it is about.
    std::map<unsigned long, std::set<std::string>> containerNames;
    std::map<unsigned long, std::set<boost::shared_ptr<ICertificate>>> certificateSets;

    // The overrides with constant answers exist because IToken must be complete to be
    // instantiated. Listing a device takes its data from containers() and certificates() below.
    void initialize(std::string) override {}
    void setCache(bool, bool) const override {}
    boost::shared_ptr<korvo::plugin::cryptoki::ICryptoki> cryptoki() const override { return {}; }
    boost::weak_ptr<Session> session() const override { return {}; }
    std::set<boost::shared_ptr<Device>> devices() const override { return {}; }
    // Uses find because the method is const and operator[] would insert. An unknown slot gives an
    // empty set instead of an exception.
    std::set<std::string> containers(const Device& device) const override {
        const auto found = containerNames.find(device.slot);
        return found == containerNames.end() ? std::set<std::string>{} : found->second;
    }
    std::set<boost::shared_ptr<ICertificate>> certificates(const Device& device) const override {
        const auto found = certificateSets.find(device.slot);
        // Both arms of the conditional need a common type, so the empty set is spelled out; a bare
        // {} does not compile there.
        return found == certificateSets.end() ? std::set<boost::shared_ptr<ICertificate>>{} : found->second;
    }
    bool addCertificate(const Device&, const ICertificate&, boost::wstring_view) const override { return false; }
    bool deleteCertificate(const Device&, const ICertificate&) const override { return false; }
    boost::shared_ptr<ICertificate> findCertificate(const Device&, const ICertificate&) const override { return {}; }
    // The unsigned long out-parameter is left unwritten, so a caller may not read it after this
    // answer.
    boost::optional<std::wstring> findContainer(const Device&, const ICertificate&, unsigned long*) const override {
        return boost::none;
    }
    boost::shared_ptr<korvo::plugin::crypto::ICsrCreator> createCsr() const override { return {}; }
    boost::shared_ptr<korvo::plugin::cryptoki::ICryptoki> createCryptoki() const override { return {}; }
};

// With token set, the provider also gets a device in slot 1 whose id is built from the type: type
// 0 gives "dev 0". Without it tokenDevice stays as FakeProvider made it.
boost::shared_ptr<FakeProvider> provider(int type, const wchar_t* name, bool token = false) {
    auto p = boost::make_shared<FakeProvider>(type, name);
    if (token) {
        p->tokenDevice = makeDevice(std::string("dev ") + std::to_string(type), 1);
    }
    return p;
}

// The serial is raw bytes, not hex digits: "\x01" is the one byte that a view shows as "01". A
// null container leaves containerName unset, which is how a certificate without a key container is
// made.
boost::shared_ptr<FakeCertificate> certificate(const std::string& serial, const std::string& issuer,
                                               const wchar_t* container = nullptr) {
    auto c = boost::make_shared<FakeCertificate>();
    c->serial = serial;
    c->issuerText = issuer;
    if (container != nullptr) {
        c->containerName = std::wstring(container);
    }
    return c;
}

// Serial and model are fixed, so two devices from here can differ only in id, slot, label and
// token. The token is not owned: the FakeToken lives on the test's stack and must be declared
// before the devices that point to it.
boost::shared_ptr<Device> device(const std::string& id, unsigned long slot, const std::string& label,
                                 const FakeToken* token = nullptr) {
    auto d = makeDevice(id, slot);
    d->label = label;
    d->serial = "0A1B";
    d->model = "Rutoken ECP";
    d->token = token;
    return d;
}

TEST(ProviderListing, ViewsAreWrittenOnceInViewOrder) {
    EXPECT_EQ(toJson(std::set<boost::shared_ptr<IProvider>>{}), "[]");

    // Types compare as text: "16" before "8".
    const std::set<boost::shared_ptr<IProvider>> byType{provider(8, L"P"), provider(16, L"P"), {}};
    // The set also holds a null pointer. It leaves no entry behind, not even a null in the array.
    EXPECT_EQ(toJson(byType), R"([{"name":"P","type":"16","version":"","token":"false"},)"
                              R"({"name":"P","type":"8","version":"","token":"false"}])");

    // Equal in name, type and version: the first in provider order (the CSP) is the one written.
    const std::set<boost::shared_ptr<IProvider>> twins{provider(0, L"Q", true), provider(0, L"Q")};
    EXPECT_EQ(toJson(twins), R"([{"name":"Q","type":"0","version":"","token":"false"}])");
}

TEST(DeviceListing, DeviceWithoutTokenHasEmptyContainersAndCertificates) {
    EXPECT_EQ(toJson(std::set<boost::shared_ptr<Device>>{}), "[]");
    // The id is written twice, as "store" and as "provider". Both lists stay in the output as
    // empty arrays, so a reader of the JSON finds every key.
    EXPECT_EQ(toJson(std::set<boost::shared_ptr<Device>>{device("Rutoken ECP 0A1B", 1, "my token")}),
              R"([{"store":"Rutoken ECP 0A1B","provider":"Rutoken ECP 0A1B","label":"my token","serial":"0A1B",)"
              R"("model":"Rutoken ECP","containers":[],"certificates":[]}])");
}

// Token libraries report their texts in CP1251; JSON carries UTF-8.
TEST(DeviceListing, TextsOfTheDeviceAreConvertedFromCp1251) {
    auto d = device("\xD0\xF3\xF2\xEE\xEA\xE5\xED", 1, "\xCC\xEE\xE9");  // "Рутокен", "Мой"
    // The literal is split because a hex escape takes every hex digit that follows: "\xB91" would
    // be one oversized escape, not the byte B9 and the digit 1.
    d->serial =
        "\xB9"
        "1";            // "№1"
    d->model = "\xCC";  // "М"
    // Each Cyrillic letter grows from one byte to two, as in CC to D0 9C, and the numero sign B9
    // becomes the three bytes E2 84 96. The literal is broken after \x96 for the same reason as
    // above.
    EXPECT_EQ(toJson(std::set<boost::shared_ptr<Device>>{d}),
              "[{\"store\":\"\xD0\xA0\xD1\x83\xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD\",\"provider\":\"\xD0\xA0\xD1\x83"
              "\xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD\",\"label\":\"\xD0\x9C\xD0\xBE\xD0\xB9\",\"serial\":\"\xE2\x84"
              "\x96"
              "1\",\"model\":\"\xD0\x9C\",\"containers\":[],\"certificates\":[]}]");
}

TEST(DeviceListing, ContainersAndCertificatesComeFromTheToken) {
    FakeToken token;
    const auto held = certificate(std::string("\x01", 1), "CN=CA");
    token.containerNames[1] = {"b", "a"};
    token.certificateSets[1] = {held};
    // The certificate's own view is taken from the wrapper instead of being typed out, so this
    // test pins where the view stands in the device and not what it contains.
    const std::string view = json_dto::to_json(Wrapper<ICertificate>(*held));
    EXPECT_EQ(toJson(std::set<boost::shared_ptr<Device>>{device("T", 1, "L", &token)}),
              R"([{"store":"T","provider":"T","label":"L","serial":"0A1B","model":"Rutoken ECP",)"
              R"("containers":["a","b"],"certificates":[)" +
                  view + "]}]");
}

TEST(DeviceListing, DevicesEqualInTheirFiveTextsAreWrittenOnce) {
    FakeToken token;
    token.containerNames[1] = {"only in slot 1"};
    token.containerNames[2] = {"only in slot 2"};
    // The slot is not among the five texts, so these two merge although their containers differ.
    // The survivor brings its own containers; the lists are not joined.
    const std::set<boost::shared_ptr<Device>> twins{device("T", 1, "L", &token), device("T", 2, "L", &token)};
    const std::string text = toJson(twins);
    EXPECT_NE(text.find("only in slot 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("only in slot 2"), std::string::npos) << text;

    // Store decides before label.
    const std::set<boost::shared_ptr<Device>> two{device("B", 1, "a"), device("A", 2, "z")};
    // Label ("a" before "z") and slot (1 before 2) would both put B first, so A in front proves
    // that the store is compared first.
    const std::string ordered = toJson(two);
    EXPECT_LT(ordered.find(R"("store":"A")"), ordered.find(R"("store":"B")")) << ordered;
}

// The text "},{" stands between two neighbouring objects of an array, so its absence means that a
// single view was written.
TEST(CertificateListing, ViewsCollapseBySerialIssuerAndLastContainerComponent) {
    // Two objects for one certificate without a container: written once.
    EXPECT_EQ(
        toJson(std::set<boost::shared_ptr<ICertificate>>{certificate("\x01", "CN=CA"), certificate("\x01", "CN=CA")})
            .find("},{"),
        std::string::npos);

    // Last components equal after lower-casing: one; different: two, in the order of those components.
    const auto sameKey = toJson(std::set<boost::shared_ptr<ICertificate>>{
        certificate("\x01", "CN=CA", L"/first/KEY"), certificate("\x01", "CN=CA", L"/second/key")});
    EXPECT_EQ(sameKey.find("},{"), std::string::npos) << sameKey;
    const auto twoKeys = toJson(std::set<boost::shared_ptr<ICertificate>>{certificate("\x01", "CN=CA", L"/a/key2"),
                                                                          certificate("\x01", "CN=CA", L"/b/key1")});
    // Whole paths would sort "/a/key2" first. Comparing the last components, "key1" before "key2",
    // turns the order round.
    EXPECT_LT(twoKeys.find("/b/key1"), twoKeys.find("/a/key2")) << twoKeys;
}

TEST(CertificateListing, ViewsAreWrittenBySerialThenIssuer) {
    const auto a1 = certificate("\x01", "CN=A");
    const auto b1 = certificate("\x01", "CN=B");
    const auto a2 = certificate("\x02", "CN=A");
    const auto view = [](const boost::shared_ptr<FakeCertificate>& c) {
        return json_dto::to_json(Wrapper<ICertificate>(*c));
    };
    // Issuer first would give a1, a2, b1. The expected a1, b1, a2 shows that the issuer only
    // decides between equal serials.
    EXPECT_EQ(toJson(std::set<boost::shared_ptr<ICertificate>>{a2, b1, a1}),
              "[" + view(a1) + "," + view(b1) + "," + view(a2) + "]");
}

TEST(SignatureAnswers, V2CarriesTheCertificateViewThenTheFiles) {
    const auto signer = certificate("\x05", "CN=CA");
    format::SignatureResponse response{Wrapper<ICertificate>(*signer)};
    // The constructor takes the content first and the id and name last, while the JSON starts with
    // id and name. Swapped arguments would still compile, since all are strings.
    response.signatures.push_front(FileInfo("MIIB", "", "base64", "1", "doc.txt"));
    const std::string view = json_dto::to_json(Wrapper<ICertificate>(*signer));
    EXPECT_EQ(json_dto::to_json(response),
              R"({"certificate":)" + view +
                  R"(,"signatures":[{"id":"1","name":"doc.txt","path":"","content":"MIIB",)"
                  R"("contentEncoding":"base64","contentFormat":""}]})");
    EXPECT_EQ(json_dto::to_json(std::forward_list<FileInfo>{}), "[]");
}

struct Flattened {
    const char* json;
    const char* text;
    // GoogleTest finds this by argument-dependent lookup and prints the JSON for a failing row
    // instead of the struct's raw bytes.
    friend void PrintTo(const Flattened& c, std::ostream* os) { *os << c.json; }
};

class Flatten : public ::testing::TestWithParam<Flattened> {};

// A string becomes its bare text, and an object stays compact JSON. An array becomes its flattened
// elements, each followed by ";", the last one too: ["a","b"] gives "a;b;". An empty string and an
// empty array therefore both give "".
TEST_P(Flatten, ValueBecomesItsText) {
    rapidjson::Document document;
    json_dto::parse(document, GetParam().json);
    EXPECT_EQ(json_dto::flatten(document), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, Flatten,
                         ::testing::Values(Flattened{R"("a b")", "a b"}, Flattened{R"("")", ""},
                                           Flattened{R"(["x"])", "x;"}, Flattened{"[]", ""},
                                           Flattened{R"(["a","b"])", "a;b;"},
                                           Flattened{R"({"k": "v", "n": []})", R"({"k":"v","n":[]})"},
                                           Flattened{R"([{"k":""},{"k":"v"}])", R"({"k":""};{"k":"v"};)"}));

// Keys that the view lacks, such as "nosuchkey", are left out without an error, and an empty key
// set selects the whole view.
TEST(FlatView, TakesTheNamedKeysInTheirOrderOrEveryKey) {
    FakeProvider csp(80, L"Crypto-Pro");
    EXPECT_EQ(json_dto::to_wrapper(csp, {"type", "nosuchkey", "name"}),
              (json_dto::FlatMap{{"name", "Crypto-Pro"}, {"type", "80"}}));
    EXPECT_EQ(json_dto::to_wrapper(csp, {}),
              (json_dto::FlatMap{{"name", "Crypto-Pro"}, {"type", "80"}, {"version", ""}, {"token", "false"}}));

    FakeToken token;
    token.containerNames[1] = {"B", "A"};
    // The containers come sorted from the std::set and are joined as "A;B;". Slot 1 has no
    // certificates, so that key is present with an empty text.
    EXPECT_EQ(json_dto::to_wrapper(*device("T", 1, "L", &token), {"containers", "certificates", "label"}),
              (json_dto::FlatMap{{"containers", "A;B;"}, {"certificates", ""}, {"label", "L"}}));

    const auto flat = json_dto::to_wrapper(*certificate("\x01", "CN=CA"), {});
    // The count covers every key of a certificate view, so adding or removing a key there means
    // changing this number.
    EXPECT_EQ(flat.size(), 17u);
    EXPECT_EQ(flat.at("serialNumber"), "01");
    EXPECT_EQ(flat.at("issuer"), "CN=CA");
}

}  // namespace
