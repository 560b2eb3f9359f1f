// The run command's demonstration identity: scripts/provision-demo.sh against a temporary stand-in root. The
// capi-standin program and the stand-in library beside this test (opened as the product opens it) read what it made;
// the openssl tool judges the certificates and the CRL.
#include "capi_fixture.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>

namespace korvo::plugin::capi_test {
namespace {

using ::testing::HasSubstr;

// The script is taken from the source tree and the program's path from the build, both as
// compile-time macros.
const std::string kScript = std::string(KORVO_SOURCE_DIR) + "/scripts/provision-demo.sh";
const std::string kProgram = KORVO_CAPI_STANDIN_PROGRAM;
// The user key lives with the CSP that asks for no container password; the authority's with the first of type 80.
const std::string kUserProvider = "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider";
// This differs from the user's provider, so containerInfo() finds the authority's container only
// when this name is passed to it.
const std::string kAuthorityProvider = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";

// Every entry under a folder: its kind, bytes and modification time, to tell whether a run changed anything.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // The iterator yields what lies below the folder, not the folder itself: a changed
    // modification time of the root alone does not show in a snapshot.
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        struct stat status {};
        ::lstat(it->path().c_str(), &status);
        // Names are relative to the folder, such as "stores/my", so that entries of two snapshots
        // match by key.
        const std::string name = fs::relative(it->path(), folder).string();
        // The mode holds the file type as well as the permissions: a regular file with permissions
        // 0644 starts with "33188". The time goes down to nanoseconds, so rewriting a file with
        // the same bytes is normally seen as a change too. Entries that are no regular file have
        // no content here.
        entries[name] = std::to_string(status.st_mode) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec) + " " +
                        (fs::is_regular_file(it->path()) ? testsupport::readFile(it->path()) : std::string());
    }
    return entries;
}

// The "<key>=<value>" lines of a text.
std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const std::string& line : testsupport::splitLines(text)) {
        // Only the first equals sign splits, so "a=b=c" gives the key "a" and the value "b=c". A
        // repeated key keeps its last value.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && line[0] != '#') {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

// Names of the files with that extension in a folder, without it.
std::set<std::string> stems(const fs::path& folder, const std::string& extension) {
    std::set<std::string> names;
    // A missing folder gives an empty set; the iterator would throw on it.
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            // The extension includes its dot, so callers pass ".cer"; the ".props" files beside
            // the certificates are then left out.
            if (entry.path().extension() == extension) {
                names.insert(entry.path().stem().string());
            }
        }
    }
    return names;
}

// provision() and program() start separate processes on the same root(), so what one of them makes
// the other finds on disk. The tests then compare the views of it: the marker file through
// marker(), the containers through containerInfo(), and the store folders through stems().
class ProvisionDemo : public CapiTest {
protected:
    // The script on the test's root, with a temporary HOME, so that no real root can be reached.
    ToolRun provision(const std::vector<std::string>& args = {},
                      testsupport::EnvironmentChanges environment = {}) const {
        // emplace does not replace an entry that is already there, so a value given by the test
        // wins over these defaults. The tests of the PIN and of the default root depend on this.
        environment.emplace("CAPI_STANDIN_ROOT", root().string());
        environment.emplace("HOME", work("home").string());
        environment.emplace("XDG_DATA_HOME", std::nullopt);
        // A PIN setting inherited from the developer's shell would otherwise protect the container
        // and break the tests that expect none.
        environment.emplace("KORVO_DEMO_PIN", std::nullopt);
        std::vector<std::string> arguments = {kScript, "--program=" + kProgram};
        arguments.insert(arguments.end(), args.begin(), args.end());
        return runTool("bash", arguments, work("."), environment);
    }
    ToolRun program(const std::vector<std::string>& args) const {
        return runTool(kProgram, args, work("."), {{"CAPI_STANDIN_ROOT", root().string()}});
    }
    // The file is read anew on each call, so a test that compares two runs has to keep the first
    // result before it starts the second.
    std::map<std::string, std::string> marker() const {
        return keyValues(testsupport::readFile(root() / "demo-identity"));
    }
    // A failed command is recorded but its output is still parsed; at() on a key that is absent
    // then throws and ends the test.
    std::map<std::string, std::string> containerInfo(const std::string& name,
                                                     const std::string& provider = kUserProvider) const {
        const ToolRun info = program({"container.info", "type=80", "provider=" + provider, "name=" + name});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        return keyValues(info.out);
    }
    fs::path store(const std::string& name) const { return root() / "stores" / name; }
    // A DER file of the root as PEM in the work folder, for the openssl tool.
    std::string pem(const std::string& kind, const fs::path& der, const std::string& name) const {
        const ToolRun converted = openssl({kind, "-inform", "DER", "-in", der.string(), "-out", name});
        EXPECT_EQ(converted.exitCode, 0) << converted.out;
        return name;
    }
};

// The first half compares the root before and after a second run. The second half checks that the
// container, the marker, the stores and the CRL folder agree on the same two certificates, and
// lets openssl judge them.
TEST_F(ProvisionDemo, MakesTheIdentityOnceAndALaterRunChangesNothing) {
    const ToolRun first = provision();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("made the demonstration identity in " + root().string()));
    const auto before = snapshot(root());
    const ToolRun second = provision();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr("the demonstration identity is in"));
    EXPECT_EQ(snapshot(root()), before);

    // The user container: one GOST R 34.10-2012 (256) exchange key without a PIN, its certificate stored with it.
    const auto user = containerInfo("korvo-demo");
    // 1 is AT_KEYEXCHANGE; a signature key would be listed as 2.
    EXPECT_EQ(user.at("keyspecs"), "1");
    EXPECT_EQ(user.at("key1"), "1.2.643.7.1.1.1.1");
    EXPECT_EQ(user.at("pin"), "0");
    // This identifier also names the files: the certificate is <identifier>.cer in its store, and
    // its link to the key is <identifier>.props beside it.
    const std::string certificate = user.at("cert1");
    EXPECT_EQ(marker().at("certificate"), certificate);
    EXPECT_EQ(marker().at("pin"), "none");
    // The same certificate in "my", linked to that key; the authority's alone in "root", with its CRL.
    EXPECT_EQ(stems(store("my"), ".cer"), std::set<std::string>{certificate});
    const auto link = keyValues(testsupport::readFile(store("my") / (certificate + ".props")));
    EXPECT_EQ(link.at("keyprov.container"), "korvo-demo");
    EXPECT_EQ(link.at("keyprov.type"), "80");
    EXPECT_EQ(link.at("keyprov.keyspec"), "1");
    EXPECT_EQ(marker().at("provider"), kUserProvider);
    // The link holds the provider name with its spaces written as %20, while the marker holds it
    // as plain text. Parentheses, dots and hyphens stay as they are.
    EXPECT_EQ(link.at("keyprov.provider"), "Signal-COM%20GOST%20R%2034.10-2012%20(256)%20Cryptographic%20Provider");
    const std::string authority = containerInfo("korvo-demo-ca", kAuthorityProvider).at("cert1");
    EXPECT_EQ(marker().at("authority-certificate"), authority);
    EXPECT_EQ(stems(store("root"), ".cer"), std::set<std::string>{authority});
    EXPECT_EQ(stems(root() / "crls", ".crl"), std::set<std::string>{authority});

    const std::string userPem = pem("x509", store("my") / (certificate + ".cer"), "user.pem");
    const std::string authorityPem = pem("x509", store("root") / (authority + ".cer"), "authority.pem");
    const std::string crlPem = pem("crl", root() / "crls" / (authority + ".crl"), "crl.pem");
    // The utf8 option keeps openssl from escaping the Cyrillic letters. The separator option puts
    // a semicolon between the fields, so the semicolon expected below shows that the name ends
    // there and another field follows.
    const ToolRun subject =
        openssl({"x509", "-in", userPem, "-noout", "-subject", "-nameopt", "utf8,sep_semi_plus_space"});
    EXPECT_THAT(subject.out, HasSubstr("CN=Иванов Иван Иванович;"));
    // crl_check_all asks for revocation data for the whole chain, not just for the user's
    // certificate. The authority issued both certificates, its own included, so its one CRL is
    // enough.
    const ToolRun verified =
        openssl({"verify", "-crl_check_all", "-CRLfile", crlPem, "-CAfile", authorityPem, userPem});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_THAT(verified.out, HasSubstr("user.pem: OK"));
    // The CRL is what makes the chain valid: without it revocation cannot be checked.
    const ToolRun withoutCrl = openssl({"verify", "-crl_check_all", "-CAfile", authorityPem, userPem});
    EXPECT_NE(withoutCrl.exitCode, 0);
    EXPECT_THAT(withoutCrl.out, HasSubstr("unable to get certificate CRL"));
}

// What the host does with the identity: find the certificate in "my", reach its key through the link, hash and sign,
// and verify with the certificate's public key.
TEST_F(ProvisionDemo, TheLinkedKeySignsWhatTheCertificateVerifies) {
    ASSERT_EQ(provision().exitCode, 0);
    // The script's store is the folder "my"; opening it as "MY" also shows that the letter case of
    // the name does not matter.
    const HCERTSTORE my = capi().CertOpenSystemStore(0, "MY");
    ASSERT_NE(my, nullptr);
    // A null previous certificate starts the enumeration. It is not continued, so the context
    // stays with the test, which frees it at the end.
    const PCCERT_CONTEXT certificate = capi().CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(certificate, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL callerFree = 0;
    // The call gets only the certificate, with no container name or provider, so it can reach the
    // key only through the stored link.
    ASSERT_TRUE(capi().CryptAcquireCertificatePrivateKey(certificate, 0, nullptr, &key, &spec, &callerFree))
        << std::hex << capi().GetLastError();
    EXPECT_EQ(spec, AT_KEYEXCHANGE);
    // A hash object belongs to the provider that created it. Signing and verifying use different
    // providers, so the same document is hashed once in each.
    const auto hashOf = [](HCRYPTPROV provider) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(capi().CryptCreateHash(provider, CALG_GR3411_2012_256, 0, 0, &hash));
        Bytes document = toBytes("Документ для подписи");
        EXPECT_TRUE(capi().CryptHashData(hash, document.data(), static_cast<DWORD>(document.size()), 0));
        return hash;
    };
    const HCRYPTHASH signedHash = hashOf(key);
    const Bytes signature =
        sized([&](BYTE* data, DWORD* size) { return capi().CryptSignHash(signedHash, spec, nullptr, 0, data, size); });
    // A signature with a 256-bit GOST key is two numbers of 32 bytes each, 64 bytes together.
    EXPECT_EQ(signature.size(), 64u);

    // This context names no container and has no access to a private key, so the check below rests
    // on the certificate alone.
    const HCRYPTPROV verifier = acquire("", "", 80, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
    ASSERT_NE(verifier, 0u);
    HCRYPTKEY publicKey = 0;
    // The key comes from the certificate, not from the container. A certificate issued for another
    // key would make the verification fail.
    ASSERT_TRUE(capi().CryptImportPublicKeyInfo(verifier, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                &certificate->info->subjectPublicKeyInfo, &publicKey));
    const HCRYPTHASH checkedHash = hashOf(verifier);
    EXPECT_TRUE(capi().CryptVerifySignature(checkedHash, signature.data(), static_cast<DWORD>(signature.size()),
                                            publicKey, nullptr, 0))
        << std::hex << capi().GetLastError();

    // Hashes and keys are released before the provider context they were made in.
    EXPECT_TRUE(capi().CryptDestroyHash(checkedHash));
    EXPECT_TRUE(capi().CryptDestroyKey(publicKey));
    EXPECT_TRUE(capi().CryptReleaseContext(verifier, 0));
    EXPECT_TRUE(capi().CryptDestroyHash(signedHash));
    EXPECT_TRUE(capi().CryptReleaseContext(key, 0));
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    EXPECT_TRUE(capi().CertCloseStore(my, 0));
}

// The chain the host asks for under its default flags (revocation from local CRLs only): complete, anchored in
// "root", without an error bit; without the authority's CRL, revocation is unknown.
TEST_F(ProvisionDemo, TheStandInsChainEngineFindsAValidChain) {
    ASSERT_EQ(provision().exitCode, 0);
    const HCERTSTORE my = capi().CertOpenSystemStore(0, "MY");
    ASSERT_NE(my, nullptr);
    const PCCERT_CONTEXT certificate = capi().CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(certificate, nullptr);
    // Builds the chain for the one certificate and returns its error bits; 0 means that no error
    // was found. The element count is written only when there is a chain.
    const auto chainErrors = [&](DWORD* elements) {
        // The structure must state its own size before the call; the other fields stay zero.
        CERT_CHAIN_PARA parameters{};
        parameters.size = sizeof parameters;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(capi().CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &parameters, 0x80000004,
                                                   nullptr, &chain))
            << std::hex << capi().GetLastError();
        if (chain == nullptr) {
            // All bits set equals neither of the values expected below, so a missing chain fails
            // the comparison instead of being dereferenced.
            return ~DWORD(0);
        }
        // The status and the element count are part of the chain's memory, so both are copied
        // before it is freed.
        const DWORD errors = chain->trustStatus.errorStatus;
        *elements = chain->chains[0]->elementCount;
        capi().CertFreeCertificateChain(chain);
        return errors;
    };
    DWORD elements = 0;
    EXPECT_EQ(chainErrors(&elements), 0u);
    // The two elements are the user's certificate and the authority's.
    EXPECT_EQ(elements, 2u);
    // Only the CRL file goes; the store and the certificate context stay open. The second call
    // must therefore notice the change on disk and not repeat an earlier result.
    fs::remove(root() / "crls" / (marker().at("authority-certificate") + ".crl"));
    EXPECT_EQ(chainErrors(&elements), 0x40u | 0x1000000u);
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    EXPECT_TRUE(capi().CertCloseStore(my, 0));
}

TEST_F(ProvisionDemo, APinIsASettingAndNeverWrittenDown) {
    // The spaces matter: the whole text is accepted further down only if the script passed it on
    // as one value.
    const std::string pin = "demo pin 7";
    const ToolRun made = provision({}, {{"KORVO_DEMO_PIN", pin}});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(containerInfo("korvo-demo").at("pin"), "1");
    // The marker names the variable that holds the PIN, not its value; without a PIN it says
    // "none".
    EXPECT_EQ(marker().at("pin"), "KORVO_DEMO_PIN");
    // Each entry contains the file's bytes, so this searches the contents of the whole root for
    // the PIN as plain text. The script's own output is searched after it.
    for (const auto& [name, entry] : snapshot(root())) {
        EXPECT_EQ(entry.find(pin), std::string::npos) << name;
    }
    EXPECT_EQ((made.out + made.err).find(pin), std::string::npos);

    // The container opens without a PIN being given; the PIN is judged when it is set on the
    // context.
    const HCRYPTPROV context = acquire("korvo-demo", kUserProvider, 80, 0);
    ASSERT_NE(context, 0u);
    std::string wrong = "1234";
    EXPECT_FALSE(capi().CryptSetProvParam(context, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(wrong.data()), 0));
    // The error code has to be read before the next call to the library, which may replace it.
    EXPECT_EQ(capi().GetLastError(), SCARD_W_WRONG_CHV);
    std::string right = pin;
    // The right PIN still works after a wrong one, on the same context.
    EXPECT_TRUE(capi().CryptSetProvParam(context, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(right.data()), 0));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(ProvisionDemo, ResetReplacesTheIdentityAndKeepsEverythingElse) {
    ASSERT_EQ(provision().exitCode, 0);
    // This copy is needed because the reset replaces the marker file.
    const auto old = marker();
    // Someone else's container and certificate in the same root.
    ASSERT_EQ(program({"container.create", "type=80", "name=Someone else"}).exitCode, 0);
    // No provider is named for this container, so it is made under the default one for type 80,
    // and the script's reset must tell it from its own by name.
    const ToolRun issued = program({"container.issue", "type=80", "name=Someone else", "subject=CN=Someone else"});
    ASSERT_EQ(issued.exitCode, 0) << issued.err;
    // The command prints the certificate as raw DER, which goes through a file to the next
    // command.
    writeWork("someone.der", toBytes(issued.out));
    const ToolRun added = program({"--input=" + work("someone.der").string(), "store.add", "store=my"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // store.add prints the new certificate's identifier and a newline, which is cut off here.
    const std::string someone = added.out.substr(0, added.out.size() - 1);

    const ToolRun reset = provision({"--reset"});
    ASSERT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_THAT(reset.out, HasSubstr("the demonstration identity was removed"));
    EXPECT_THAT(reset.out, HasSubstr("made the demonstration identity"));
    const auto renewed = marker();
    // Both certificates must be new: a reset renews the authority too, not only the user.
    EXPECT_NE(renewed.at("certificate"), old.at("certificate"));
    EXPECT_NE(renewed.at("authority-certificate"), old.at("authority-certificate"));
    // Comparing the whole set shows two things at once: the old certificate is gone and the
    // foreign one is still there.
    EXPECT_EQ(stems(store("my"), ".cer"), (std::set<std::string>{renewed.at("certificate"), someone}));
    // The link to the key has to go together with its certificate.
    EXPECT_FALSE(fs::exists(store("my") / (old.at("certificate") + ".props")));
    EXPECT_EQ(stems(store("root"), ".cer"), std::set<std::string>{renewed.at("authority-certificate")});
    EXPECT_EQ(stems(root() / "crls", ".crl"), std::set<std::string>{renewed.at("authority-certificate")});
    EXPECT_EQ(containerInfo("korvo-demo").at("cert1"), renewed.at("certificate"));
    EXPECT_EQ(program({"container.info", "type=80", "name=Someone else"}).exitCode, 0);
}

TEST_F(ProvisionDemo, AContainerOfThatNameIsNeverOverwritten) {
    // The container has the name and provider the script would use, but a signature key (2) where
    // the script makes an exchange key (1). The last check can thus tell whether it was replaced.
    ASSERT_EQ(
        program({"container.create", "type=80", "provider=" + kUserProvider, "name=korvo-demo", "keyspec=2"}).exitCode,
        0);
    const auto before = snapshot(root());
    const ToolRun run = provision();
    // Finding such a container is no failure: the script explains itself on the error stream and
    // ends with 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("is left as it is"));
    auto after = snapshot(root());
    // The lock file is the one thing the run may add, so it is taken out before the comparison.
    after.erase("demo.lock");
    EXPECT_EQ(after, before);
    EXPECT_EQ(containerInfo("korvo-demo").at("keyspecs"), "2");
}

TEST_F(ProvisionDemo, AFailedRunLeavesNoPartOfTheIdentity) {
    // A file where the "my" store's folder belongs: adding the user's certificate, the last step, fails.
    testsupport::writeFile(store("my"), "not a folder");
    const ToolRun failed = provision();
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_THAT(failed.err, HasSubstr("store.add failed"));
    EXPECT_THAT(failed.err, HasSubstr("no demonstration identity was made"));
    EXPECT_FALSE(fs::exists(root() / "demo-identity"));
    // Each of the two providers keeps its containers in its own folder. The folder may remain
    // after a failure, but it must be empty.
    for (const char* domain : {"cryptopro", "signalcom"}) {
        const fs::path containers = root() / "containers" / domain;
        EXPECT_TRUE(!fs::exists(containers) || fs::is_empty(containers)) << domain;
    }
    // The failing step is the last, so the authority's certificate and CRL had been stored by
    // then; their absence shows that the script removed them again.
    EXPECT_TRUE(stems(store("root"), ".cer").empty());
    EXPECT_TRUE(stems(root() / "crls", ".crl").empty());

    fs::remove(store("my"));
    const ToolRun again = provision();
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

// Without CAPI_STANDIN_ROOT the script takes the root the stand-in itself takes, so a host started without the
// variable finds the identity.
TEST_F(ProvisionDemo, WithoutARootSettingTheStandInsOwnDefaultIsUsed) {
    // An unset XDG_DATA_HOME is nullopt; root is the folder expected for that setting.
    struct Case {
        std::optional<std::string> xdgDataHome;
        std::string root;
    };
    const std::string home = work("home").string();
    const std::string data = work("data").string();
    // Without XDG_DATA_HOME the root lies under .local/share of HOME; with it, directly under the
    // folder it names.
    for (const Case& c :
         {Case{std::nullopt, home + "/.local/share/capi-standin"}, Case{data, data + "/capi-standin"}}) {
        SCOPED_TRACE(c.root);
        // The root variable is listed as unset on purpose: provision() would otherwise fill in the
        // fixture's root.
        const testsupport::EnvironmentChanges environment = {
            {"CAPI_STANDIN_ROOT", std::nullopt}, {"HOME", home}, {"XDG_DATA_HOME", c.xdgDataHome}};
        const ToolRun made = provision({}, environment);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // The colon after the path makes sure that the printed root ends there.
        EXPECT_THAT(made.out, HasSubstr("identity in " + c.root + ":"));
        // program() would set the root variable, so the tool is run directly with the same
        // environment as the script.
        const ToolRun seen =
            runTool(kProgram, {"container.info", "type=80", "provider=" + kUserProvider, "name=korvo-demo"}, work("."),
                    environment);
        EXPECT_EQ(seen.exitCode, 0) << seen.err;
        EXPECT_TRUE(fs::exists(fs::path(c.root) / "demo-identity"));
    }
    // The fixture's own root must stay untouched, which shows that neither run fell back to it.
    EXPECT_FALSE(fs::exists(root() / "demo-identity"));
}

// The run command's host of either edition opens the stand-ins beside its executable.
TEST(ProvisionDemoStage, HasTheStandInLibrariesBesideTheHostInBothEditions) {
    for (const fs::path& bin : {fs::path(KORVO_STAGE_DIR) / "bin", fs::path(KORVO_SECOND_STAGE_DIR) / "bin"}) {
        for (const char* library : {"libcapi20", "librtengine"}) {
            // This checks only that the files are there; it does not load them. A missing one does
            // not stop the loop, so one run names all that are missing.
            EXPECT_TRUE(fs::is_regular_file(bin / (std::string(library) + KORVO_PLUGIN_SUFFIX)))
                << bin << " " << library;
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::capi_test
