// Certificates and CRLs that the control commands issue, judged by openssl x509, verify and crl.
#include "capi_fixture.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::capi_test {
namespace {

// Each issued certificate ends up in the work folder twice: as DER under the given name, for
// hashing and for text(), and as PEM under that name plus .pem, the form passed to openssl verify.
class CapiIssuing : public CapiTest {
protected:
    // An ASSERT leaves only this function, not the test that called it: when the command is
    // refused, no file is written and the test still goes on to its next line.
    void issueTo(const std::string& command, const std::string& file) {
        const ControlResult issued = control(command);
        ASSERT_EQ(issued.code, 0u) << command << ": " << issued.output;
        writeWork(file, toBytes(issued.output));
        const ToolRun pem = openssl({"x509", "-inform", "DER", "-in", file, "-out", file + ".pem"});
        ASSERT_EQ(pem.exitCode, 0) << pem.err;
    }
    // Only standard output comes back and the exit code is not looked at, so a file that openssl
    // cannot read shows up as a failed find() in the caller.
    std::string text(const std::string& file) const {
        return openssl({"x509", "-inform", "DER", "-in", file, "-noout", "-text"}).out;
    }
};

TEST_F(CapiIssuing, ChainsOfIssuedCertificatesVerifyWithOpenSsl) {
    makeContainer(80, "Root", "pin=rootpin");
    makeContainer(81, "User");
    EXPECT_EQ(control("container.issue type=80 name=Root subject=CN=Root ca=1 self=1").code,
              SCARD_W_CARD_NOT_AUTHENTICATED)
        << "the issuer's key needs its PIN";
    // key-usage is the first octet of the KeyUsage bits in hex, highest bit first: 06 sets bits 5
    // and 6, certificate and CRL signing, and c0 below sets bits 0 and 1, digital signature and
    // non-repudiation. Spaces separate the command's fields, so one inside a value is written %20.
    issueTo(
        "container.issue type=80 name=Root subject=CN=Test%20Root;O=Test ca=1 path-length=0 key-usage=06 "
        "pin=rootpin store=1 serial=01",
        "root.der");
    // User names itself as issuer while its container holds no certificate yet. Root can issue in
    // the next command because store=1 kept its certificate with the key.
    EXPECT_EQ(control("container.issue type=81 name=User subject=CN=User issuer-type=81 issuer-name=User").code,
              SCARD_E_NO_SUCH_CERTIFICATE)
        << "an issuer without a certificate";
    // Issuer and subject live under different provider types, and the PIN given is the issuer's,
    // whose key signs. Root's path length of 0 still allows this certificate, since it is not a
    // CA.
    issueTo(
        "container.issue type=81 name=User subject=CN=User issuer-type=80 issuer-name=Root issuer-pin=rootpin "
        "serial=8A12 key-usage=c0 eku=1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4 not-before=20240101000000Z "
        "not-after=20400101000000Z store=1",
        "user.der");
    // openssl verify judges by the current time, so the dates from 2024 to 2040 matter here as
    // well as in the text check below.
    const ToolRun verified = openssl({"verify", "-CAfile", "root.der.pem", "user.der.pem"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    const std::string root = text("root.der");
    EXPECT_NE(root.find("CA:TRUE, pathlen:0"), std::string::npos) << root;
    EXPECT_NE(root.find("Certificate Sign, CRL Sign"), std::string::npos);
    const std::string user = text("user.der");
    EXPECT_NE(user.find("Digital Signature, Non Repudiation"), std::string::npos) << user;
    EXPECT_NE(user.find("TLS Web Client Authentication, E-mail Protection"), std::string::npos);
    EXPECT_NE(user.find("Not Before: Jan  1 00:00:00 2024 GMT"), std::string::npos);
    // The subject's key has 512 bits, being of type 81, while the signature follows the type 80
    // key that made it. Taking the algorithm from the wrong side would break one of these two
    // checks.
    EXPECT_NE(user.find("GOST R 34.10-2012 with 512 bit modulus"), std::string::npos);
    EXPECT_NE(user.find("Signature Algorithm: GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"), std::string::npos)
        << "signed with the issuer's 256-bit key";
    // cert1 is the SHA-1 of the certificate stored with key spec 1, so a match shows that store=1
    // kept the very bytes the command returned.
    EXPECT_NE(controlOk("container.info type=81 name=User").find("cert1=" + hex(sha1(readWork("user.der")))),
              std::string::npos);
}

// A provider name reaches a provider that is not the first of its type, and with it that provider's container
// space; the issuer may live in another provider.
TEST_F(CapiIssuing, AProviderNameChoosesTheContainerSpace) {
    // This is a whole field, name and value, so that writing issuer- in front of it further down
    // gives an issuer-provider field with the same value.
    const std::string signalCom = "provider=Signal-COM%20GOST%20R%2034.10-2012%20(256)%20Cryptographic%20Provider";
    makeContainer(80, "Authority");
    issueTo("container.issue type=80 name=Authority subject=CN=Authority ca=1 key-usage=06 store=1", "ca.der");
    ASSERT_EQ(control("container.create type=80 " + signalCom + " name=Holder").code, 0u);
    EXPECT_EQ(control("container.info type=80 name=Holder").code, NTE_BAD_KEYSET) << "not in the first one's space";
    // The issuer is named by type alone and is found in the first provider's space, while the
    // subject's key comes from the named one.
    issueTo("container.issue type=80 " + signalCom +
                " name=Holder subject=CN=Holder issuer-type=80 issuer-name=Authority store=1",
            "holder.der");
    EXPECT_NE(controlOk("container.info type=80 " + signalCom + " name=Holder")
                  .find("cert1=" + hex(sha1(readWork("holder.der")))),
              std::string::npos);
    const ToolRun verified = openssl({"verify", "-CAfile", "ca.der.pem", "holder.der.pem"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    // An issuer named by provider as well; a name of another type, or no such name, fails as an acquisition does.
    issueTo("container.issue type=80 name=Authority subject=CN=Other issuer-type=80 issuer-" + signalCom +
                " issuer-name=Holder",
            "other.der");
    EXPECT_NE(openssl({"x509", "-in", "other.der.pem", "-noout", "-issuer"}).out.find("CN = Holder"),
              std::string::npos);
    EXPECT_EQ(control("container.info type=81 " + signalCom + " name=Holder").code, NTE_PROV_TYPE_NO_MATCH);
    EXPECT_EQ(control("container.info type=80 provider=Nobody name=Holder").code, NTE_KEYSET_NOT_DEF);
    // Deletion works on the named provider's space: the lookup that found Holder earlier now gives
    // NTE_BAD_KEYSET.
    EXPECT_EQ(control("container.delete type=80 " + signalCom + " name=Holder").code, 0u);
    EXPECT_EQ(control("container.info type=80 " + signalCom + " name=Holder").code, NTE_BAD_KEYSET);
}

TEST_F(CapiIssuing, OptionalExtensionsAreWhatOpenSslPrints) {
    makeContainer(80, "Means");
    // subject-means is percent-encoded UTF-8: D0 A1, D0 9A, D0 97 and D0 98 are the four Cyrillic
    // letters expected below. issuer-means has four parts, the last of which is printed as
    // cAToolCert, and key-period is a start and an end.
    issueTo(
        "container.issue type=80 name=Means subject=CN=Means subject-means=%D0%A1%D0%9A%D0%97%D0%98 "
        "issuer-means=a;b;c;d key-period=20240101000000Z;20250101000000Z critical=1.2.3.4",
        "means.der");
    const std::string printed = text("means.der");
    // The line break and the run of spaces belong to openssl's own layout, so this check depends
    // on how openssl prints the extension.
    EXPECT_NE(printed.find("Signing Tool of Subject: \n                СКЗИ"), std::string::npos) << printed;
    EXPECT_NE(printed.find("cAToolCert  : d"), std::string::npos);
    EXPECT_NE(printed.find("Not Before: Jan  1 00:00:00 2024 GMT, Not After: Jan  1 00:00:00 2025 GMT"),
              std::string::npos);
    EXPECT_NE(printed.find("1.2.3.4: critical"), std::string::npos);
    // Each refusal changes one field: two issuer-means parts where four are needed, a subject
    // without a type and an equals sign, and a date that is not in the digits-and-Z form.
    EXPECT_EQ(control("container.issue type=80 name=Means subject=CN=x issuer-means=a;b").code, E_INVALIDARG);
    EXPECT_EQ(control("container.issue type=80 name=Means subject=nonsense").code, E_INVALIDARG);
    EXPECT_EQ(control("container.issue type=80 name=Means subject=CN=x not-after=tomorrow").code, E_INVALIDARG);
}

TEST_F(CapiIssuing, CrlsGoIntoTheCrlFolder) {
    makeContainer(80, "Authority");
    makeContainer(80, "Revoked");
    makeContainer(80, "Valid");
    issueTo("container.issue type=80 name=Authority subject=CN=Authority ca=1 key-usage=06 store=1", "ca.der");
    // Only the authority needs store=1, since it is the one that issues; these two certificates
    // are read from their files.
    issueTo(
        "container.issue type=80 name=Revoked subject=CN=Revoked issuer-type=80 issuer-name=Authority "
        "serial=0BAD",
        "revoked.der");
    // The serial has five hex digits, so an odd count is accepted too.
    issueTo("container.issue type=80 name=Valid subject=CN=Valid issuer-type=80 issuer-name=Authority serial=0600D",
            "valid.der");
    // 0BAD is the serial of Revoked; 77 belongs to no certificate issued here and is listed all
    // the same.
    const ControlResult crl = control("crl.issue issuer-type=80 issuer-name=Authority revoke=0BAD;77");
    ASSERT_EQ(crl.code, 0u) << crl.output;
    // The file is named after the SHA-1 of the issuer's certificate, not after anything in the
    // CRL.
    const fs::path file = root() / "crls" / (hex(sha1(readWork("ca.der"))) + ".crl");
    EXPECT_EQ(testsupport::readFile(file), crl.output);
    EXPECT_EQ(fs::status(file).permissions(), fs::owner_read | fs::owner_write);
    const ToolRun listed = openssl({"crl", "-inform", "DER", "-in", file.string(), "-noout", "-text"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("Serial Number: 0BAD"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Serial Number: 77"), std::string::npos);
    const ToolRun pem = openssl({"crl", "-inform", "DER", "-in", file.string(), "-out", "crl.pem"});
    ASSERT_EQ(pem.exitCode, 0);
    const ToolRun verified =
        openssl({"verify", "-crl_check", "-CRLfile", "crl.pem", "-CAfile", "ca.der.pem", "revoked.der.pem"});
    // A failing exit code alone could have other causes, such as a CRL that does not fit the
    // issuer, so the message is checked as well.
    EXPECT_NE(verified.exitCode, 0);
    EXPECT_NE((verified.out + verified.err).find("certificate revoked"), std::string::npos);
    // The CRL's signature holds: a certificate it does not list passes the same check.
    const ToolRun valid =
        openssl({"verify", "-crl_check", "-CRLfile", "crl.pem", "-CAfile", "ca.der.pem", "valid.der.pem"});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;

    // A CRL from elsewhere is copied as given, PEM or DER.
    const ControlResult added = control("crl.add", testsupport::readFile(work("crl.pem")));
    ASSERT_EQ(added.code, 0u) << added.output;
    // The output is the new file's name followed by one more character, which substr cuts off.
    EXPECT_EQ(testsupport::readFile(root() / "crls" / added.output.substr(0, added.output.size() - 1)),
              testsupport::readFile(work("crl.pem")));
    // The text has no PEM header, and its first byte is 0x6E where a DER CRL starts with the
    // SEQUENCE tag 0x30.
    EXPECT_EQ(control("crl.add", "not a CRL").code, CRYPT_E_ASN1_BADTAG);
}

}  // namespace
}  // namespace korvo::plugin::capi_test
