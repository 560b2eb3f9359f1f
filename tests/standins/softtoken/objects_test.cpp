// Objects, templates, attribute reads and searches as the product uses them.
#include "softtoken_fixture.h"

namespace softtoken_test {
namespace {

// Drives the token through its PKCS#11 entry points and checks return codes, stored attributes and
// what searches see. SetUp puts one token in slot 0 and opens a read-write session on it; the
// tests then either create objects over that session, as an application would, or plant them
// through root(), the administrative side, which skips the checks of C_CreateObject. Results are
// read back with find and attribute, often over a second, read-only session, to show what belongs
// to the token and what to one session. Login is left to the tests, since several of them check
// what an anonymous session may do.
class Objects : public SoftTokenTest {
protected:
    void SetUp() override {
        SoftTokenTest::SetUp();
        // The token must exist before a session can be opened on it, so this order matters.
        root().addToken(neutralToken());
        session_ = openSession();
    }

    // The certificate-install template of the product, in its order.
    static Template certificateTemplate(const std::string& id, const Bytes& der, const Bytes& serial) {
        Template made;
        // An empty id leaves CKA_ID out of the template altogether, which differs from sending it
        // with length zero. The search by an empty ID further down relies on such an object.
        if (!id.empty()) {
            made.text(CKA_ID, id);
        }
        // The subject is eight filler bytes and not an encoded name. One test checks that it comes
        // back unchanged, so the token must not replace it with something read from the value.
        made.flag(CKA_TOKEN, true)
            .bytes(CKA_SUBJECT, Bytes(8, 0x01))
            .ulong(CKA_CLASS, CKO_CERTIFICATE)
            .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
            .bytes(CKA_VALUE, der)
            .bytes(CKA_SERIAL_NUMBER, serial);
        return made;
    }

    // Takes the template by value because C_CreateObject wants a pointer to non-const entries; the
    // copy also lets callers pass a const template, as the table of refused templates does. A
    // caller with no use for the handle omits it, and a local takes its place, since a null handle
    // pointer is itself refused with CKR_ARGUMENTS_BAD.
    CK_RV create(Template made, CK_OBJECT_HANDLE* object = nullptr) {
        CK_OBJECT_HANDLE ignored = 0;
        return p11().C_CreateObject(session_, made.data(), made.size(), object != nullptr ? object : &ignored);
    }

    CK_SESSION_HANDLE session_ = 0;
};

// A DER integer: tag 02, length 3, then the value 01 00 01. The attribute holds the whole
// encoding, so searches must send the tag and length as well.
const Bytes serial = {0x02, 0x03, 0x01, 0x00, 0x01};

TEST_F(Objects, CertificatesAreStoredAsSentAndFoundBySerial) {
    // Valid DER but no certificate: a sequence of 3 bytes holding the integer 7. Storing it shows
    // that the token keeps the value without parsing it as X.509.
    const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x07};
    CK_OBJECT_HANDLE first = 0;
    CK_OBJECT_HANDLE second = 0;
    ASSERT_EQ(create(certificateTemplate("container", der, serial), &first), CKR_OK);
    ASSERT_EQ(create(certificateTemplate("", der, serial), &second), CKR_OK) << "two objects may share a serial";
    EXPECT_GT(second, first);

    const auto bySerial = find(session_, Template().ulong(CKA_CLASS, CKO_CERTIFICATE).bytes(CKA_SERIAL_NUMBER, serial));
    // Comparing vectors also fixes the order of the results: the lower handle comes first.
    EXPECT_EQ(bySerial, (std::vector<CK_OBJECT_HANDLE>{first, second}));
    EXPECT_EQ(attribute(session_, first, CKA_VALUE), der);
    EXPECT_EQ(attribute(session_, first, CKA_ID), bytesOf("container"));
    EXPECT_EQ(attribute(session_, first, CKA_SUBJECT), Bytes(8, 0x01)) << "the subject sent, not the real one";
    EXPECT_EQ(attribute(session_, second, CKA_ID), Bytes()) << "no ID: empty, not an error";
    // The template never mentions CKA_PRIVATE, so this is the default the token fills in: one
    // byte, false.
    EXPECT_EQ(attribute(session_, first, CKA_PRIVATE), Bytes{CK_FALSE});
    EXPECT_EQ(attribute(session_, first, CKA_CLASS).size(), sizeof(CK_ULONG));
    // An empty ID matches an object whose ID was never set.
    EXPECT_EQ(find(session_, Template().ulong(CKA_CLASS, CKO_CERTIFICATE).bytes(CKA_ID, {})),
              std::vector<CK_OBJECT_HANDLE>{second});
    // Token objects are files: a second session, or a second process, sees them.
    const CK_SESSION_HANDLE other = openSession(0, false);
    EXPECT_EQ(find(other, Template().ulong(CKA_CLASS, CKO_CERTIFICATE)).size(), 2u);
}

TEST_F(Objects, TemplatesThatCannotMakeAnObject) {
    // With the user logged in, missing rights cannot be the reason for a refusal below.
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    // The value itself is a valid class, CKO_DATA; only the stated length of 4 is wrong. That
    // holds where CK_ULONG is 8 bytes, as on 64-bit Linux.
    CK_ULONG shortClass = 0;
    // The first byte alone would be a valid true, so the refusal has to come from the length.
    unsigned char twoBytes[2] = {1, 0};
    unsigned char notABool = 2;
    struct Case {
        const char* what;
        Template made;
        CK_RV rv;
    };
    // The codes separate kinds of mistake: INCOMPLETE for a required attribute left out,
    // VALUE_INVALID for a bad length or value, TYPE_INVALID for an attribute the token doesn't
    // know, and INCONSISTENT for one attribute given two different values.
    const Case cases[] = {
        {"no class", Template().flag(CKA_TOKEN, true).bytes(CKA_VALUE, {1}), CKR_TEMPLATE_INCOMPLETE},
        {"certificate without type", Template().ulong(CKA_CLASS, CKO_CERTIFICATE).bytes(CKA_VALUE, {1}),
         CKR_TEMPLATE_INCOMPLETE},
        {"certificate without value",
         Template().ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509), CKR_TEMPLATE_INCOMPLETE},
        {"certificate not X.509",
         Template().ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, 1).bytes(CKA_VALUE, {1}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"key without key type", Template().ulong(CKA_CLASS, CKO_PUBLIC_KEY), CKR_TEMPLATE_INCOMPLETE},
        {"class of 4 bytes", Template().raw(CKA_CLASS, &shortClass, 4), CKR_ATTRIBUTE_VALUE_INVALID},
        {"flag of 2 bytes", Template().ulong(CKA_CLASS, CKO_DATA).raw(CKA_TOKEN, twoBytes, 2),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"flag of value 2", Template().ulong(CKA_CLASS, CKO_DATA).raw(CKA_PRIVATE, &notABool, 1),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"vendor attribute", Template().ulong(CKA_CLASS, CKO_DATA).bytes(CKA_VENDOR_DEFINED | 1, {1}),
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"one type twice, two values", Template().ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, "a").text(CKA_LABEL, "b"),
         CKR_TEMPLATE_INCONSISTENT},
        {"a length without a value", Template().ulong(CKA_CLASS, CKO_DATA).raw(CKA_LABEL, nullptr, 3),
         CKR_ARGUMENTS_BAD},
    };
    // An empty template matches any object the session can see, so the count before and after
    // reveals anything a refused call left behind.
    const std::size_t before = find(session_, Template()).size();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(create(each.made), each.rv);
    }
    EXPECT_EQ(find(session_, Template()).size(), before) << "no refused template left an object";
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(p11().C_CreateObject(session_, nullptr, 1, &object), CKR_ARGUMENTS_BAD);
    Template data = Template().ulong(CKA_CLASS, CKO_DATA);
    EXPECT_EQ(p11().C_CreateObject(session_, data.data(), data.size(), nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Objects, WhoMayCreateWhat) {
    const CK_SESSION_HANDLE readOnly = openSession(0, false);
    // Neither CKA_TOKEN nor CKA_PRIVATE is given. The object therefore lives only in the session,
    // and the class alone is enough to demand a login.
    Template privateKey = Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_GOSTR3410);
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(p11().C_CreateObject(session_, privateKey.data(), privateKey.size(), &object), CKR_USER_NOT_LOGGED_IN);
    Template certificate = certificateTemplate("c", {1}, serial);
    // The certificate template sets CKA_TOKEN, and writing a token object takes a read-write
    // session.
    EXPECT_EQ(p11().C_CreateObject(readOnly, certificate.data(), certificate.size(), &object), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    EXPECT_EQ(p11().C_CreateObject(session_, privateKey.data(), privateKey.size(), &object), CKR_OK);
    // A session object: found by every session of the process on the token, gone with the session that made it.
    EXPECT_NE(object & 0x80000000ul, 0u);
    // The login was made on session_, yet readOnly sees the private key too, because both share
    // the token's login state.
    EXPECT_EQ(find(readOnly, Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY)), std::vector<CK_OBJECT_HANDLE>{object});
    EXPECT_EQ(p11().C_DestroyObject(readOnly, object), CKR_OK) << "session objects need no read-write session";
    EXPECT_TRUE(find(session_, Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY)).empty());
    // Created again so that closing its session below has an object to take away.
    ASSERT_EQ(p11().C_CreateObject(session_, privateKey.data(), privateKey.size(), &object), CKR_OK);
    // The read-only session stays open, which keeps the token logged in. The empty search at the
    // end thus proves the key is gone and not merely hidden.
    ASSERT_EQ(p11().C_CloseSession(session_), CKR_OK);
    EXPECT_EQ(login(readOnly, userPin), CKR_USER_ALREADY_LOGGED_IN) << "the login belongs to the token";
    EXPECT_TRUE(find(readOnly, Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY)).empty());
}

TEST_F(Objects, AttributeReadsFollowTheLengthConvention) {
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    CK_OBJECT_HANDLE certificate = 0;
    // The value of 100 bytes is chosen to overflow the 10-byte buffer used below.
    ASSERT_EQ(create(certificateTemplate("id", Bytes(100, 0x30), serial), &certificate), CKR_OK);
    // A private key whose flags would let its value out: the value still stays inside.
    const CK_OBJECT_HANDLE key =
        root().addObject(0, {"CKA_CLASS=ulong:3", "CKA_KEY_TYPE=ulong:0x30", "CKA_TOKEN=true", "CKA_PRIVATE=true",
                             "CKA_SENSITIVE=false", "CKA_EXTRACTABLE=true", "CKA_VALUE=hex:" + std::string(64, '1')});

    CK_RV rv = CKR_OK;
    EXPECT_TRUE(attribute(session_, key, CKA_VALUE, &rv).empty());
    EXPECT_EQ(rv, CKR_ATTRIBUTE_SENSITIVE);

    unsigned char small[10];
    // Three entries share this buffer. The modulus is refused and the unset label has no bytes to
    // write, so only the ID, which comes last, leaves anything in it.
    unsigned char label[10];
    CK_ATTRIBUTE entries[] = {
        {CKA_VALUE, nullptr, 0},             // length only
        {CKA_VALUE, small, sizeof small},    // too short
        {CKA_MODULUS, label, sizeof label},  // not a certificate's
        {CKA_LABEL, label, sizeof label},    // never set: empty
        {CKA_ID, label, sizeof label},       // fits
    };
    // Two entries fail for different reasons. The modulus asked for alone gives
    // CKR_ATTRIBUTE_TYPE_INVALID, as checked below, but here the short buffer decides the code of
    // the whole call.
    EXPECT_EQ(p11().C_GetAttributeValue(session_, certificate, entries, 5), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(entries[0].ulValueLen, 100u);
    // A short buffer gets the unavailable marker and not the length needed; only the null-pointer
    // query in the first entry reports 100.
    EXPECT_EQ(entries[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[3].ulValueLen, 0u);
    EXPECT_EQ(entries[4].ulValueLen, 2u) << "every entry is handled, whatever the others give";
    // Attribute values carry no terminating zero, so the string is built from exactly the two
    // bytes reported.
    EXPECT_EQ(std::string(label, label + 2), "id");

    CK_ATTRIBUTE unknown{CKA_MODULUS, nullptr, 0};
    EXPECT_EQ(p11().C_GetAttributeValue(session_, certificate, &unknown, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(p11().C_GetAttributeValue(session_, 12345, &value, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11().C_GetAttributeValue(session_, certificate, nullptr, 1), CKR_ARGUMENTS_BAD);
    // A secret is no search key either.
    EXPECT_TRUE(find(session_, Template().bytes(CKA_VALUE, Bytes(32, 0x11))).empty());
}

TEST_F(Objects, PrivateObjectsAreVisibleOnlyWhileTheUserIsLoggedIn) {
    const admin::KeyPairHandles pair = root().generate(0, "1.2.643.7.1.2.1.1.2", "pair");
    const Template privateKeys = Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY);
    EXPECT_TRUE(find(session_, privateKeys).empty());
    CK_RV rv = CKR_OK;
    attribute(session_, pair.privateKey, CKA_ID, &rv);
    // The hidden key answers just like a handle that doesn't exist, so an anonymous caller can't
    // tell that it is there.
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(attribute(session_, pair.publicKey, CKA_ID), bytesOf("pair"));

    ASSERT_EQ(login(session_, userPin), CKR_OK);
    EXPECT_EQ(find(session_, privateKeys), std::vector<CK_OBJECT_HANDLE>{pair.privateKey});
    EXPECT_EQ(attribute(session_, pair.privateKey, CKA_ID), bytesOf("pair"));
    ASSERT_EQ(p11().C_Logout(session_), CKR_OK);
    EXPECT_TRUE(find(session_, privateKeys).empty());
    // After logout the handle is unknown again for destroying as well as for reading.
    EXPECT_EQ(p11().C_DestroyObject(session_, pair.privateKey), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(Objects, SearchesAreFixedAtInitAndHandedOutInPieces) {
    // More objects than the product's one search of 128 takes.
    for (int index = 0; index < 130; ++index) {
        // These entries have no certificate type or value. C_CreateObject would refuse them as
        // incomplete, but the administrative side adds them as they are.
        root().addObject(0, {"CKA_CLASS=ulong:1", "CKA_TOKEN=true", "CKA_SERIAL_NUMBER=hex:020101"});
    }
    Template query = Template().ulong(CKA_CLASS, CKO_CERTIFICATE);
    ASSERT_EQ(p11().C_FindObjectsInit(session_, query.data(), query.size()), CKR_OK);
    // A session holds one search at a time; a second start is refused and leaves the first one
    // running.
    EXPECT_EQ(p11().C_FindObjectsInit(session_, query.data(), query.size()), CKR_OPERATION_ACTIVE);
    // Matches the query too, but arrives after the set of results was fixed.
    root().addObject(0, {"CKA_CLASS=ulong:1", "CKA_TOKEN=true"});
    std::vector<CK_OBJECT_HANDLE> handles(128);
    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_FindObjects(session_, handles.data(), 128, &count), CKR_OK);
    EXPECT_EQ(count, 128u);
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    // 130 matches less the 128 already handed out leave 2.
    ASSERT_EQ(p11().C_FindObjects(session_, handles.data(), 128, &count), CKR_OK);
    EXPECT_EQ(count, 2u) << "the object added after the search began is not in it";
    // The end of a search is success with a count of zero, not an error, so callers must loop on
    // the count.
    ASSERT_EQ(p11().C_FindObjects(session_, handles.data(), 128, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p11().C_FindObjects(session_, handles.data(), 128, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11().C_FindObjectsFinal(session_), CKR_OK);
    EXPECT_EQ(p11().C_FindObjects(session_, handles.data(), 128, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11().C_FindObjectsFinal(session_), CKR_OPERATION_NOT_INITIALIZED);
    // The 130 objects plus the one added during the search, which a fresh search does see.
    EXPECT_EQ(find(session_, Template()).size(), 131u);
}

TEST_F(Objects, HandlesAreNeverReusedAndOnlyNamesChange) {
    CK_OBJECT_HANDLE first = 0;
    ASSERT_EQ(create(certificateTemplate("name", {1}, serial), &first), CKR_OK);
    const CK_SESSION_HANDLE readOnly = openSession(0, false);
    EXPECT_EQ(p11().C_DestroyObject(readOnly, first), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(p11().C_DestroyObject(session_, first), CKR_OK);
    EXPECT_EQ(p11().C_DestroyObject(session_, first), CKR_OBJECT_HANDLE_INVALID);
    CK_OBJECT_HANDLE second = 0;
    ASSERT_EQ(create(certificateTemplate("name", {1}, serial), &second), CKR_OK);
    // The token is empty at this point and the content is identical, yet the old handle isn't
    // given out again. A caller still holding it can't reach the new object by mistake.
    EXPECT_GT(second, first);

    Template names = Template().text(CKA_LABEL, "new label").text(CKA_ID, "new id");
    EXPECT_EQ(p11().C_SetAttributeValue(readOnly, second, names.data(), names.size()), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(p11().C_SetAttributeValue(session_, second, names.data(), names.size()), CKR_OK);
    EXPECT_EQ(attribute(readOnly, second, CKA_LABEL), bytesOf("new label"));
    EXPECT_EQ(attribute(readOnly, second, CKA_ID), bytesOf("new id"));
    // Only the label and the ID were accepted above; the value is fixed once the object exists,
    // and the refused call leaves the old byte in place.
    Template value = Template().bytes(CKA_VALUE, {2});
    EXPECT_EQ(p11().C_SetAttributeValue(session_, second, value.data(), value.size()), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(attribute(session_, second, CKA_VALUE), Bytes{1});
}

}  // namespace
}  // namespace softtoken_test
