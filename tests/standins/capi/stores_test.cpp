// System and memory stores: files under the root, passes, searches, properties that survive reopening and are
// seen by another process, and the private key of a stored certificate.
#include "key_helpers.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::capi_test {
namespace {

// Linked with type 80 in these tests and expected back unchanged from the probe. It differs from
// the provider text that store.add writes when the command names none.
const std::string kProvider2012 = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";

// Tests get certificates through control commands and handle them through the library's functions,
// so they can compare three views of one store: API results, files under root() and a second
// process. The helpers report failures as non-fatal expectations and go on.
class CapiStores : public CapiTest {
protected:
    // The container is made first because container.issue refers to it by type and name. The
    // command's output is the DER certificate itself, returned as bytes; on failure the
    // expectation is recorded and whatever was output is still returned.
    Bytes issue(const std::string& name, const std::string& extra = {}, DWORD type = 80) {
        // A key spec in the extra text has to reach the container as well as the certificate:
        // "keyspec=2" is passed to both, while "serial=00FF01" goes only to the issue command.
        makeContainer(type, name, extra.find("keyspec=2") != std::string::npos ? "keyspec=2" : "");
        const ControlResult issued = control("container.issue type=" + std::to_string(type) + " name=" + name +
                                             " subject=CN=" + name + (extra.empty() ? "" : " " + extra));
        EXPECT_EQ(issued.code, 0u) << issued.output;
        return toBytes(issued.output);
    }
    // The caller owns the returned context, which belongs to no store until it is added to one.
    static PCCERT_CONTEXT create(const Bytes& der) {
        return capi().CertCreateCertificateContext(0x10001, der.data(), static_cast<DWORD>(der.size()));
    }
    // Walks a store from start to end and copies each encoding. The enumeration takes over the
    // previous context and releases it, so the loop frees nothing and must copy the bytes before
    // asking for the next one.
    static std::vector<Bytes> pass(HCERTSTORE store) {
        std::vector<Bytes> found;
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = capi().CertEnumCertificatesInStore(store, certificate)) != nullptr) {
            found.emplace_back(certificate->encoded, certificate->encoded + certificate->encodedLength);
        }
        // A null result ends both a finished pass and a refused one; only this code tells that the
        // end was really reached. It is read before another call can replace it.
        EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);
        return found;
    }
    // The blob counts bytes, not characters, and includes the closing zero: "Renamed" gives (7 +
    // 1) * 4 = 32, with four bytes to a wchar_t.
    static void setFriendlyName(PCCERT_CONTEXT certificate, const std::string& text) {
        const std::wstring name = wide(text);
        CRYPTOAPI_BLOB blob{static_cast<DWORD>((name.size() + 1) * 4),
                            reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.c_str()))};
        EXPECT_TRUE(capi().CertSetCertificateContextProperty(certificate, 11, 0, &blob));
    }
    static std::string friendlyName(PCCERT_CONTEXT certificate) {
        DWORD size = 0;
        if (!capi().CertGetCertificateContextProperty(certificate, 11, nullptr, &size)) {
            return "<none>";
        }
        Bytes buffer(size);
        EXPECT_TRUE(capi().CertGetCertificateContextProperty(certificate, 11, buffer.data(), &size));
        std::string out;
        for (const wchar_t* c = reinterpret_cast<const wchar_t*>(buffer.data()); *c != 0; ++c) {
            out += static_cast<char>(*c < 0x80 ? *c : '?');
        }
        return out;
    }
    // SHA-1 over the whole encoding, in hex. System stores use this text as the base name of their
    // .cer and .props files, so tests build paths with it.
    std::string thumbprintHex(const Bytes& der) const { return hex(sha1(der)); }
};

// Store names match without regard to case and map to a fixed set of folders. A refused name must
// leave no folder behind, which the directory listing further down confirms.
TEST_F(CapiStores, OnlyTheKnownStoreNamesOpen) {
    for (const char* name :
         {"my", "My", "ROOT", "addressbook", "authroot", "ca", "disallowed", "trustedpeople", "TrustedPublisher"}) {
        const HCERTSTORE store = capi().CertOpenSystemStore(0, name);
        EXPECT_NE(store, nullptr) << name;
        EXPECT_TRUE(capi().CertCloseStore(store, 0));
    }
    // The long name is another way to reach "ca": it opens that folder and must not create one of
    // its own.
    const HCERTSTORE authority = capi().CertOpenSystemStore(0, "CertificateAuthority");
    ASSERT_NE(authority, nullptr);
    EXPECT_TRUE(capi().CertCloseStore(authority, 0));
    EXPECT_TRUE(fs::is_directory(root() / "stores" / "ca"));
    EXPECT_FALSE(fs::exists(root() / "stores" / "certificateauthority"));
    // Nobody but the owner may list or enter a store folder.
    EXPECT_EQ(fs::status(root() / "stores" / "my").permissions(), fs::owner_all);
    // Path parts, an unknown name, the empty name and a spelling with a space all fail as bad
    // arguments, so a name can't lead out of the stores folder.
    for (const char* name : {"../my", "my/..", "other", "", "..", "My Store"}) {
        EXPECT_EQ(capi().CertOpenSystemStore(0, name), nullptr) << name;
        EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    }
    EXPECT_EQ(capi().CertOpenSystemStore(0, nullptr), nullptr);
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(root() / "stores")) {
        folders.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, hence the sort. The nine names opened above give
    // eight folders, since "my" and "My" share one.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"addressbook", "authroot", "ca", "disallowed", "my", "root",
                                                 "trustedpeople", "trustedpublisher"}));
    // A valid address that was never handed out as a store: the call has to recognise its own
    // handles instead of trusting any non-null pointer. Closing null, in contrast, succeeds.
    EXPECT_FALSE(capi().CertCloseStore(reinterpret_cast<HCERTSTORE>(&folders), 0));
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(capi().CertCloseStore(nullptr, 0));
}

// The folder is the store: handles opened separately see each other's additions and deletions at
// once. The last part also pins down who owns a context after a delete.
TEST_F(CapiStores, SystemStoresKeepFilesAndPassInThumbprintOrder) {
    std::vector<Bytes> certificates = {issue("First"), issue("Second"), issue("Third")};
    const HCERTSTORE store = capi().CertOpenSystemStore(0, "my");
    for (const Bytes& der : certificates) {
        const PCCERT_CONTEXT certificate = create(der);
        // The fourth argument chooses what happens when the element exists. As used in these
        // tests, 3 also accepts an element already there, 1 fails with CRYPT_E_EXISTS, 2 hands
        // back the existing one, and 9 is refused.
        ASSERT_TRUE(capi().CertAddCertificateContextToStore(store, certificate, 3, nullptr));
        EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
        const fs::path file = root() / "stores" / "my" / (thumbprintHex(der) + ".cer");
        // The file holds the bare DER, byte for byte, and is readable and writable by its owner
        // alone.
        EXPECT_EQ(toBytes(testsupport::readFile(file)), der);
        EXPECT_EQ(fs::status(file).permissions(), fs::owner_read | fs::owner_write);
    }
    // Puts the expected list in thumbprint order, which is how a system store is passed, whatever
    // the order of adding. From here on certificates[0] is the one with the lowest thumbprint, not
    // necessarily "First".
    std::sort(certificates.begin(), certificates.end(),
              [](const Bytes& a, const Bytes& b) { return hex(sha1(a)) < hex(sha1(b)); });
    EXPECT_EQ(pass(store), certificates);

    // A second handle and another kind of add see the same folder.
    const HCERTSTORE other = capi().CertOpenSystemStore(0, "MY");
    const PCCERT_CONTEXT first = create(certificates[0]);
    EXPECT_FALSE(capi().CertAddCertificateContextToStore(other, first, 1, nullptr));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_EXISTS);
    PCCERT_CONTEXT existing = nullptr;
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(other, first, 2, &existing));
    // The certificate was added through the other handle, yet the context returned names the
    // handle used in this call.
    EXPECT_EQ(existing->store, other);
    EXPECT_FALSE(capi().CertAddCertificateContextToStore(other, first, 9, nullptr));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);

    // Found, then deleted through one handle: the files go and the other handle misses it.
    const PCCERT_CONTEXT found = capi().CertFindCertificateInStore(store, 0x10001, 0, 0xD0000, first, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Bytes(found->encoded, found->encoded + found->encodedLength), certificates[0]);
    // A delete uses up the reference it is given, so a second one is taken here to try deleting
    // the same element again.
    const PCCERT_CONTEXT again = capi().CertDuplicateCertificateContext(found);
    EXPECT_TRUE(capi().CertDeleteCertificateFromStore(found));
    EXPECT_FALSE(fs::exists(root() / "stores" / "my" / (thumbprintHex(certificates[0]) + ".cer")));
    // The search through the second handle must look at the folder as it is now; a list remembered
    // from opening time would still contain the certificate.
    EXPECT_EQ(capi().CertFindCertificateInStore(other, 0x10001, 0, 0xD0000, first, nullptr), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);
    // The element is already gone, so the delete fails, but it releases the reference all the
    // same. The free that follows therefore finds no live context and returns false.
    EXPECT_FALSE(capi().CertDeleteCertificateFromStore(again));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_FALSE(capi().CertFreeCertificateContext(again)) << "the failed delete released its reference too";
    EXPECT_EQ(pass(other).size(), 2u);

    // A context obtained before the deletion stays valid until its holder frees it, even though
    // its element no longer exists.
    EXPECT_TRUE(capi().CertFreeCertificateContext(existing));
    EXPECT_TRUE(capi().CertFreeCertificateContext(first));
    EXPECT_TRUE(capi().CertCloseStore(other, 0));
    EXPECT_TRUE(capi().CertCloseStore(store, 0));
}

// The same certificate sits in two stores, so a refusal here can't be explained by different
// contents, only by which store a context belongs to.
TEST_F(CapiStores, PassesAndSearchesCheckWhatTheyAreGiven) {
    const Bytes der = issue("Searched", "serial=00FF01");
    const HCERTSTORE store = capi().CertOpenSystemStore(0, "root");
    const HCERTSTORE elsewhere = capi().CertOpenSystemStore(0, "ca");
    const PCCERT_CONTEXT standalone = create(der);
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(store, standalone, 3, nullptr));
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(elsewhere, standalone, 3, nullptr));
    const PCCERT_CONTEXT foreign = capi().CertEnumCertificatesInStore(elsewhere, nullptr);
    ASSERT_NE(foreign, nullptr);
    // The previous context must come from the store being passed. One from another store is a bad
    // argument, not the end of the pass.
    EXPECT_EQ(capi().CertEnumCertificatesInStore(store, foreign), nullptr);
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);

    const Bytes thumbprint = sha1(der);
    CRYPTOAPI_BLOB hash{static_cast<DWORD>(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
    const PCCERT_CONTEXT byHash = capi().CertFindCertificateInStore(store, 0x10001, 0, 0x10000, &hash, nullptr);
    ASSERT_NE(byHash, nullptr);
    // Passing the last hit as the previous context continues behind it. Only one element has this
    // hash, so the second search ends with "not found" instead of returning the same one forever.
    EXPECT_EQ(capi().CertFindCertificateInStore(store, 0x10001, 0, 0x10000, &hash, byHash), nullptr)
        << "the search goes on after the previous one";
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);

    // By issuer and serial: little-endian, zero octets at the top ignored.
    CERT_INFO identity{};
    // The issuer is borrowed from the standalone context, which therefore has to stay alive
    // through both lookups.
    identity.issuer = standalone->info->issuer;
    // The serial was issued as 00FF01, highest octet first. Reversed it is 01 FF 00, and one more
    // zero is added on top; without the upper zeros both sides come down to 01 FF, so they match.
    BYTE serial[] = {0x01, 0xFF, 0x00, 0x00};
    identity.serialNumber = {4, serial};
    const PCCERT_CONTEXT subject = capi().CertGetSubjectCertificateFromStore(store, 0x10001, &identity);
    ASSERT_NE(subject, nullptr);
    EXPECT_TRUE(capi().CertFreeCertificateContext(subject));
    // Now the value is FE01 instead of FF01 while the issuer still fits, which shows that the
    // serial is really compared.
    serial[1] = 0xFE;
    EXPECT_EQ(capi().CertGetSubjectCertificateFromStore(store, 0x10001, &identity), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);

    // A kind of search that isn't supported gets its own error, so callers can't mistake it for an
    // empty result.
    EXPECT_EQ(capi().CertFindCertificateInStore(store, 0x10001, 0, 0x70007, nullptr, nullptr), nullptr);
    EXPECT_EQ(capi().GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(capi().CertDeleteCertificateFromStore(standalone));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG) << "a context without a store";
    EXPECT_TRUE(capi().CertCloseStore(elsewhere, 0));
    EXPECT_TRUE(capi().CertCloseStore(store, 0));
}

// Properties belong to the element in the folder, not to a handle or a context. The test sets them
// through one context, reads them through another after reopening, and finally reads them from a
// separate process.
TEST_F(CapiStores, PropertiesSurviveReopeningAndReachAnotherProcess) {
    const Bytes der = issue("Linked");
    const std::string thumbprint = thumbprintHex(der);
    HCERTSTORE store = capi().CertOpenSystemStore(0, "my");
    const PCCERT_CONTEXT standalone = create(der);
    PCCERT_CONTEXT element = nullptr;
    // The context returned through the last argument is the store's element. The properties below
    // go on this one, because the standalone context has no folder to write to.
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(store, standalone, 3, &element));
    EXPECT_TRUE(capi().CertFreeCertificateContext(standalone));
    std::wstring container = L"Linked";
    std::wstring provider = wide(kProvider2012);
    // The structure only points to the strings, so both must live until the property has been set.
    // They are non-const because its fields take writable pointers.
    const CRYPT_KEY_PROV_INFO link{container.data(), provider.data(), 80, 0, 0, nullptr, 1};
    ASSERT_TRUE(capi().CertSetCertificateContextProperty(element, 2, 0, &link));
    EXPECT_TRUE(capi().CertCloseStore(store, 0));
    // The context outlives its store handle and still writes to the folder.
    setFriendlyName(element, "Signing key");
    EXPECT_EQ(fs::status(root() / "stores" / "my" / (thumbprint + ".props")).permissions(),
              fs::owner_read | fs::owner_write);
    // The back end re-adds the store's own copy after setting its friendly name.
    store = capi().CertOpenSystemStore(0, "my");
    // The store holds a single certificate, so the first one of the pass is the element set above.
    const PCCERT_CONTEXT own = capi().CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(friendlyName(own), "Signing key");
    setFriendlyName(own, "Renamed");
    // The added context is the element itself. Replacing it must not lose its properties, neither
    // the new name nor the link made earlier.
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(store, own, 3, nullptr));
    EXPECT_EQ(friendlyName(own), "Renamed");
    EXPECT_EQ(friendlyName(element), "Renamed") << "every context of the element sees one set";
    EXPECT_TRUE(capi().CertFreeCertificateContext(own));
    EXPECT_TRUE(capi().CertFreeCertificateContext(element));
    EXPECT_TRUE(capi().CertCloseStore(store, 0));

    // The probe shares nothing with this process but the root folder named in its environment, so
    // whatever it prints was read from files.
    const ToolRun probe =
        runTool(KORVO_CAPI_STORE_PROBE, {"My", thumbprint}, work("."), {{"CAPI_STANDIN_ROOT", root().string()}});
    EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    // The container link was written before both name changes and is still complete: setting one
    // property leaves the others alone.
    EXPECT_EQ(probe.out,
              "friendly\tRenamed\ncontainer\tLinked\nprovider\t" + kProvider2012 + "\ntype\t80\nkeyspec\t1\n");
}

// Unlike a system store, a memory store keeps elements in the order of adding and gives each its
// own copy of the properties.
TEST_F(CapiStores, MemoryStoresKeepInsertionOrderAndTheirOwnProperties) {
    const Bytes a = issue("Zulu");
    const Bytes b = issue("Alpha");
    // The provider is a small number passed in place of a string pointer; 2 opens a memory store.
    const HCERTSTORE memory = capi().CertOpenStore(reinterpret_cast<const char*>(2), 0, 0, 0, nullptr);
    ASSERT_NE(memory, nullptr);
    const PCCERT_CONTEXT first = create(a);
    setFriendlyName(first, "From context");
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(memory, first, 3, &added));
    EXPECT_EQ(friendlyName(added), "From context") << "a copy of the context's properties";
    // Properties are copied once, on adding. Later changes to the element don't reach the source
    // context, so the name set here shows up only in the store.
    setFriendlyName(added, "In store");
    EXPECT_EQ(friendlyName(first), "From context");
    const PCCERT_CONTEXT second = create(b);
    ASSERT_TRUE(capi().CertAddCertificateContextToStore(memory, second, 1, nullptr));
    EXPECT_EQ(pass(memory), (std::vector<Bytes>{a, b}));
    // The delete consumes the reference in added, which is why only first and second are freed
    // below.
    EXPECT_TRUE(capi().CertDeleteCertificateFromStore(added));
    EXPECT_EQ(pass(memory), (std::vector<Bytes>{b}));
    EXPECT_FALSE(fs::exists(root() / "stores" / "my" / (thumbprintHex(b) + ".cer")));
    EXPECT_TRUE(capi().CertFreeCertificateContext(first));
    EXPECT_TRUE(capi().CertFreeCertificateContext(second));

    // Three different refusals: an unknown provider number, a flag the memory store doesn't take,
    // and a pointer that is no message handle where provider 1 expects one.
    EXPECT_EQ(capi().CertOpenStore(reinterpret_cast<const char*>(9), 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(capi().GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(capi().CertOpenStore(reinterpret_cast<const char*>(2), 0, 0, 1, nullptr), nullptr);
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    int notAMessage = 0;
    EXPECT_EQ(capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, &notAMessage), nullptr);
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);
    // After the reset the handle is no longer known, so closing it fails like any foreign handle.
    controlOk("reset");
    EXPECT_FALSE(capi().CertCloseStore(memory, 0)) << "reset drops memory stores";
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);
}

// Stores can be filled from outside the API, and the result must look the same to a process that
// reads it through the API. The certificate travels as the body of the command.
TEST_F(CapiStores, ControlCommandsFillAndEmptyStores) {
    const Bytes der = issue("Provisioned");
    // The friendly name is UTF-8 with each octet percent-escaped: %D0%9A is the letter К, and
    // twelve octets make the six letters the probe prints.
    const ControlResult added = control(
        "store.add store=Root link-type=80 link-container=Provisioned "
        "friendly=%D0%9A%D0%BE%D1%80%D0%B5%D0%BD%D1%8C",
        toString(der));
    ASSERT_EQ(added.code, 0u) << added.output;
    EXPECT_EQ(added.output, thumbprintHex(der) + "\n");
    const ToolRun probe = runTool(KORVO_CAPI_STORE_PROBE, {"root", thumbprintHex(der)}, work("."),
                                  {{"CAPI_STANDIN_ROOT", root().string()}});
    // The command gave neither a provider name nor a key spec, so the last lines show what it
    // fills in for type 80: the KC1 provider and spec 1.
    EXPECT_EQ(probe.out,
              "friendly\tКорень\ncontainer\tProvisioned\nprovider\tCrypto-Pro GOST R 34.10-2012 KC1 CSP\ntype\t80\n"
              "keyspec\t1\n");
    // The same error codes as in the API come back: a store outside the known set is a bad
    // argument, and a body that isn't DER fails in decoding.
    EXPECT_EQ(control("store.add store=elsewhere", toString(der)).code, E_INVALIDARG);
    EXPECT_EQ(control("store.add store=root", "not a certificate").code, CRYPT_E_ASN1_BADTAG);
    controlOk("store.clear store=root");
    const HCERTSTORE store = capi().CertOpenSystemStore(0, "root");
    EXPECT_EQ(capi().CertEnumCertificatesInStore(store, nullptr), nullptr);
    EXPECT_TRUE(capi().CertCloseStore(store, 0));
}

// Files that don't belong are passed over without spoiling the pass, whereas a store folder that
// is itself a link stops the store from opening.
TEST_F(CapiStores, LinksAndStrayFilesInStoreFoldersAreNoElements) {
    const Bytes der = issue("Stray");
    controlOk("store.add store=ca", toString(der));
    const fs::path folder = root() / "stores" / "ca";
    // Both strays have names of the right shape, 40 hex digits and .cer, and lead to a valid
    // certificate. Neither name is the thumbprint of its content, and the second is also a
    // symbolic link.
    testsupport::writeFile(folder / "0000000000000000000000000000000000000000.cer", toString(der));
    fs::create_symlink(folder / (thumbprintHex(der) + ".cer"), folder / (hex(sha1(toBytes("x"))) + ".cer"));
    const HCERTSTORE store = capi().CertOpenSystemStore(0, "ca");
    EXPECT_EQ(pass(store), std::vector<Bytes>{der});
    EXPECT_TRUE(capi().CertCloseStore(store, 0));

    // The real folder may exist already and would block creating the link. The link leads to a
    // working store folder, so being a link is the only reason left for the refusal.
    fs::remove_all(root() / "stores" / "trustedpeople");
    fs::create_directory_symlink(folder, root() / "stores" / "trustedpeople");
    EXPECT_EQ(capi().CertOpenSystemStore(0, "trustedpeople"), nullptr);
    EXPECT_EQ(capi().GetLastError(), NTE_FAIL) << "a linked store folder is refused";
}

// Follows the link property from a certificate to its container: first without a link, then with a
// good one, then with links that fail for different reasons.
TEST_F(CapiStores, TheLinkedContainerGivesThePrivateKey) {
    const Bytes der = issue("Holder", "store=1");
    const Bytes signOnly = issue("SignOnly", "keyspec=2");
    issue("OldKey", {}, 75);
    // Sets or replaces the link, so one certificate can be pointed at container after container.
    // The provider name has to go with the type: 75 takes the 2001 provider, anything else the
    // 2012 one.
    const auto link = [](PCCERT_CONTEXT certificate, const std::string& container, DWORD type, DWORD spec) {
        std::wstring name = wide(container);
        std::wstring provider =
            wide(type == 75 ? "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider" : kProvider2012);
        const CRYPT_KEY_PROV_INFO info{name.data(), provider.data(), type, 0, 0, nullptr, spec};
        EXPECT_TRUE(capi().CertSetCertificateContextProperty(certificate, 2, 0, &info));
    };
    const auto acquireKey = [](PCCERT_CONTEXT certificate, DWORD flags, DWORD* spec) {
        // Starts from a value that is neither null nor a real handle, so a failing call is seen to
        // reset it to 0. On success callerFree must be set, which obliges the caller to release
        // the provider.
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 77;
        BOOL callerFree = 0;
        const BOOL ok =
            capi().CryptAcquireCertificatePrivateKey(certificate, flags, nullptr, &provider, spec, &callerFree);
        EXPECT_EQ(callerFree, ok);
        if (!ok) {
            EXPECT_EQ(provider, 0u);
        }
        return ok ? provider : 0;
    };
    const PCCERT_CONTEXT certificate = create(der);
    DWORD spec = 0;
    EXPECT_EQ(acquireKey(certificate, 0, &spec), 0u);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
    link(certificate, "Holder", 80, AT_KEYEXCHANGE);
    // The compare flag makes the call check the container's key against the certificate. Here they
    // belong together, so it succeeds.
    const HCRYPTPROV provider = acquireKey(certificate, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, &spec);
    ASSERT_NE(provider, 0u) << std::hex << capi().GetLastError();
    EXPECT_EQ(spec, 1u);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(capi().CryptCreateHash(provider, 0x8021, 0, 0, &hash));
    DWORD size = 64;
    Bytes signature(size);
    EXPECT_TRUE(capi().CryptSignHash(hash, spec, nullptr, 0, signature.data(), &size));
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));

    struct Refusal {
        std::string container;
        DWORD type;
        DWORD flags;
        DWORD error;
    };
    // "Missing" has no container. "SignOnly" exists but holds another key, which is noticed
    // because of the compare flag. "OldKey" exists too, yet is refused for its type. "a/b" fails
    // on the name itself, so its error differs from that of a missing container.
    for (const Refusal& r : std::vector<Refusal>{{"Missing", 80, 0, NTE_BAD_KEYSET},
                                                 {"SignOnly", 80, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, NTE_BAD_PUBLIC_KEY},
                                                 {"OldKey", 75, 0, NTE_BAD_PROV_TYPE},
                                                 {"a/b", 80, 0, NTE_BAD_KEYSET_PARAM}}) {
        link(certificate, r.container, r.type, AT_KEYEXCHANGE);
        EXPECT_EQ(acquireKey(certificate, r.flags, &spec), 0u) << r.container;
        EXPECT_EQ(capi().GetLastError(), r.error) << r.container;
    }
    // Linked with spec 1 to a container holding only a signature key: spec 1 reported, signing with it fails.
    const PCCERT_CONTEXT signing = create(signOnly);
    link(signing, "SignOnly", 80, AT_KEYEXCHANGE);
    // Without the compare flag, acquiring doesn't look at the key, and the missing exchange key
    // comes to light only on use.
    const HCRYPTPROV signOnlyProvider = acquireKey(signing, 0, &spec);
    ASSERT_NE(signOnlyProvider, 0u);
    EXPECT_EQ(spec, 1u);
    ASSERT_TRUE(capi().CryptCreateHash(signOnlyProvider, 0x8021, 0, 0, &hash));
    // A null buffer just asks for the signature size, and even that needs the key: spec 1 fails,
    // while spec 2, the key the container has, succeeds through the same provider.
    EXPECT_FALSE(capi().CryptSignHash(hash, 1, nullptr, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_NO_KEY);
    EXPECT_TRUE(capi().CryptSignHash(hash, 2, nullptr, 0, nullptr, &size));
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    EXPECT_TRUE(capi().CryptReleaseContext(signOnlyProvider, 0));
    EXPECT_TRUE(capi().CertFreeCertificateContext(signing));
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
