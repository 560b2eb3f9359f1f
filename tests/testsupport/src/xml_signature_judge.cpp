/*
 * Runs the libxml2 judge with digests, checks and signatures computed by the openssl tool, and
 * makes the GOST identities used for independent signing. Callbacks in a Crypto write their inputs
 * as files in the caller's folder, run the tool there and turn its exit code and output into a
 * result. The file names are fixed, so calls sharing a folder must not overlap. For canonical
 * forms and signing, a Refusal leaves as a plain std::runtime_error, while time-stamp verification
 * reports it as a failed run.
 */
#include "testsupport/xml_signature_judge.h"

#include "testsupport/files.h"
#include "xml_judge_core.h"

#include <stdexcept>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

namespace fs = boost::filesystem;
using xmljudge::Digest;
using xmljudge::Refusal;

std::string digestOption(Digest digest) {
    switch (digest) {
        case Digest::gost94:
            return "-md_gost94";
        case Digest::gost2012_256:
            return "-md_gost12_256";
        case Digest::gost2012_512:
            return "-md_gost12_512";
    }
    // Reached only by a value outside the enumerators.
    throw Refusal("no such digest");
}

// The openssl tool's digests and signatures, with its working files in the folder.
xmljudge::Crypto opensslTool(const fs::path& folder, const fs::path& key = {}) {
    xmljudge::Crypto crypto;
    // The callbacks hold copies of the paths because the Crypto outlives this function's reference
    // parameters.
    crypto.digest = [folder](const std::string& bytes, Digest digest) {
        writeFile(folder / "data", bytes);
        const auto run =
            runOpenssl({"dgst", "-engine", "gost", digestOption(digest), "-binary", "-out", "digest", "data"}, folder);
        // Checked before the read, since a failed run could leave an earlier call's digest file in
        // place.
        if (run.exitCode != 0) {
            throw Refusal("openssl dgst: " + run.output);
        }
        return readFile(folder / "digest");
    };
    // A certificate that cannot be converted throws, whereas a signature that does not verify
    // returns false with the tool's output in the note.
    crypto.verify = [folder](const std::string& certificate, const std::string& digest, const std::string& signature,
                             std::string& note) {
        writeFile(folder / "certificate.der", certificate);
        const auto converted =
            runOpenssl({"x509", "-inform", "DER", "-in", "certificate.der", "-out", "certificate.pem"}, folder);
        if (converted.exitCode != 0) {
            throw Refusal("openssl x509: " + converted.output);
        }
        writeFile(folder / "digest", digest);
        writeFile(folder / "signature", signature);
        // pkeyutl takes the digest as it stands and does not hash it again.
        const auto verified = runOpenssl({"pkeyutl", "-engine", "gost", "-verify", "-certin", "-inkey",
                                          "certificate.pem", "-in", "digest", "-sigfile", "signature"},
                                         folder);
        note = verified.output;
        // Both the exit code and the message must agree before the signature counts as verified.
        return verified.exitCode == 0 && verified.output.find("Signature Verified Successfully") != std::string::npos;
    };
    // The tool runs in the folder, so a relative key path would be looked up from there.
    crypto.sign = [folder, key](const std::string& digest) {
        writeFile(folder / "digest", digest);
        const auto signed_ = runOpenssl(
            {"pkeyutl", "-engine", "gost", "-sign", "-inkey", key.string(), "-in", "digest", "-out", "signature"},
            folder);
        if (signed_.exitCode != 0) {
            throw Refusal("openssl pkeyutl: " + signed_.output);
        }
        return readFile(folder / "signature");
    };
    return crypto;
}

}  // namespace

XmlVerdict judgeXmlSignatures(const std::string& bytes, const fs::path& folder) {
    return xmljudge::judge(bytes, opensslTool(folder));
}

XmlVerdict judgeXmlSignatureValues(const std::string& bytes, const fs::path& folder) {
    return xmljudge::judge(bytes, opensslTool(folder), false);
}

std::string canonicalXmlOf(const std::string& document, const std::string& id, bool exclusive, bool comments,
                           const std::vector<std::string>& prefixes) {
    try {
        return xmljudge::canonicalXml(document, id, exclusive, comments, prefixes);
    } catch (const Refusal& e) {
        throw std::runtime_error(e.what());
    }
}

std::string canonicalFormOf(const std::string& document, const std::string& id, bool withoutSignature,
                            const std::string& algorithm, bool comments, const std::string& prefixList) {
    try {
        return xmljudge::canonicalForm(document, id, withoutSignature, algorithm, comments, prefixList);
    } catch (const Refusal& e) {
        // NotJudged derives from Refusal, so an unknown algorithm and an absent Id reach the
        // caller as the same type, told apart only by their text.
        throw std::runtime_error(e.what());
    }
}

std::string canonicalXml11Of(const std::string& document, const std::string& id) {
    try {
        return xmljudge::canonicalXml11(document, id);
    } catch (const Refusal& e) {
        throw std::runtime_error(e.what());
    }
}

OpensslRun verifyXadesTimeStamp(const std::string& bytes, const fs::path& authorityRoot, const fs::path& folder,
                                std::size_t signature) {
    OpensslRun none;
    // Starts as a failure, so a missing token or a Refusal can never read as a verified stamp.
    none.exitCode = 1;
    try {
        const xmljudge::StampedValue stamped = xmljudge::stampedValue(bytes, signature);
        if (stamped.token.empty()) {
            none.output = "no EncapsulatedTimeStamp with a token";
            return none;
        }
        writeFile(folder / "stamped", stamped.signatureValue);
        writeFile(folder / "token.der", stamped.token);
        // The stamp covers the canonical SignatureValue element, and -token_in says the input is a
        // bare token, not a whole time-stamp response.
        return runOpenssl(
            {"ts", "-verify", "-data", "stamped", "-in", "token.der", "-token_in", "-CAfile", authorityRoot.string()},
            folder);
    } catch (const Refusal& e) {
        none.output = e.what();
        return none;
    }
}

GostIdentity makeGostIdentity(const fs::path& folder, bool long512, const std::string& commonName) {
    GostIdentity identity{folder / "key.pem", folder / "certificate.pem"};
    // The key comes first because the self-signed certificate below is made from it.
    const auto key = runOpenssl({"genpkey", "-engine", "gost", "-algorithm", long512 ? "gost2012_512" : "gost2012_256",
                                 "-pkeyopt", "paramset:A", "-out", identity.key.string()});
    if (key.exitCode != 0) {
        throw std::runtime_error("openssl genpkey: " + key.output);
    }
    // The digest follows the key size: with long512 a gost2012_512 key signs with md_gost12_512. A
    // slash in the common name would start another subject field, and the certificate expires
    // after 30 days.
    const auto certificate =
        runOpenssl({"req", "-engine", "gost", "-new", "-x509", "-key", identity.key.string(),
                    long512 ? "-md_gost12_512" : "-md_gost12_256", "-subj", "/CN=" + commonName, "-days", "30",
                    "-addext", "keyUsage=critical,digitalSignature", "-out", identity.certificate.string()});
    if (certificate.exitCode != 0) {
        throw std::runtime_error("openssl req: " + certificate.output);
    }
    return identity;
}

std::string signXmlIndependently(const std::string& bytes, const GostIdentity& identity, bool long512,
                                 const fs::path& folder) {
    try {
        const auto der = runOpenssl({"x509", "-in", identity.certificate.string(), "-outform", "DER", "-out",
                                     (folder / "signer.der").string()});
        if (der.exitCode != 0) {
            throw Refusal("openssl x509: " + der.output);
        }
        // long512 must match the value the identity was made with, as the digest length has to fit
        // the key.
        return xmljudge::signEnveloped(bytes, readFile(folder / "signer.der"), long512,
                                       opensslTool(folder, identity.key));
    } catch (const Refusal& e) {
        throw std::runtime_error(std::string("independent signing: ") + e.what());
    }
}

}  // namespace korvo::plugin::testsupport
