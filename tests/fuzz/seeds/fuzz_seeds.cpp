// Writes the seed corpus of every fuzz target: small valid inputs made here, with the product's own writers where it
// has them (message records, code pages, XML documents in each encoding) and OpenSSL with Debian's gost engine for
// the DER. `fuzz_seeds <corpus folder>` replaces the seeds it makes (seed-*) and leaves every other file, such as a
// kept reproducer, as it is.
#include "fuzz_support.h"
#include "gost_test_provider.h"
#include "outputs/journal_records.h"
#include "recording_provider.h"
#include "shared/file_io.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "shared/json/binding.h"
#include "shared/message.h"
#include "ssl/tools.h"
#include "testsupport/deep_json.h"
#include "testsupport/files.h"
#include "testsupport/gost_engine.h"
#include "time_stamp_responder.h"
#include "xml_document/oasis.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_dsign.h"
#include "xml_dsign/xml_signature_initializer.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace korvo::plugin;
namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;

using Key = korvo::plugin::fuzz::Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = korvo::plugin::fuzz::Owned<X509, X509_free>;
using Bio = korvo::plugin::fuzz::Owned<BIO, BIO_free_all>;

// Throws with the given text followed by what drainOpensslErrors returns, so a failed OpenSSL call
// carries its own error queue into the message main prints. The condition is evaluated by the
// caller first, so a call placed in it has run in either case.
void require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(std::string(what) + testsupport::drainOpensslErrors());
    }
}

// Writes the seeds of one target into its folder.
const std::string xmlBaseSeed =
    "<r xmlns=\"urn:r\" xml:base=\"http://h/a/b/c\" xml:lang=\"ru\"><s xml:base=\"../x/y?q#f\" xml:space=\"preserve\">"
    "<t xml:base=\"z/\">\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82</t></s></r>";

// Owns one target's folder for the run. Constructing it clears the old seeds, so a folder must
// have one Target per run: a second one on the same name would delete what the first had just
// written. Functions that write to two folders hold two Targets side by side.
class Target {
public:
    Target(const fs::path& corpus, const std::string& name) : folder_(corpus / name) {
        fs::create_directories(folder_);
        for (fs::directory_iterator it(folder_), end; it != end; ++it) {
            // rfind with a start position of 0 can match at the very beginning and nowhere else,
            // so this is a prefix test. A file named my-seed-1 is kept, and seed-utf8 is removed.
            if (it->path().filename().string().rfind("seed-", 0) == 0) {
                fs::remove(it->path());
            }
        }
    }

    // Writes bytes to seed-<name>, truncating, so two calls with one name in the same target leave
    // the later content. Callers whose names may repeat add a number, as messages() does. Binary
    // mode keeps line ends and zero bytes as given.
    void add(const std::string& name, const std::string& bytes) const {
        std::ofstream out((folder_ / ("seed-" + name)).string(), std::ios::binary | std::ios::trunc);
        out << bytes;
        require(static_cast<bool>(out), "cannot write a seed");
    }

private:
    fs::path folder_;
};

// JSON nested deeper than any stack, each seed within the largest input libFuzzer reads whole (1 MiB).
using testsupport::nestedJson;
// Arrays with their closing brackets, so the text is balanced JSON. The objects below have an
// empty core and no closer, which makes them a text that ends while still open. Both are built
// before main runs and are shared by several targets.
const std::string deepArrays = nestedJson("[", "", "]");
const std::string deepObjects = nestedJson(R"({"a":)", "", "");

// The two deep texts as whole inputs of a target that reads one JSON text.
void addDeep(const Target& target) {
    // Puts both texts in the folder under fixed names, so a target that calls this must not use
    // deep-arrays or deep-objects for a seed of its own.
    target.add("deep-arrays", deepArrays);
    target.add("deep-objects", deepObjects);
}

// i2d_X509 allocates the buffer itself because out starts as null, hence the copy into a string
// and the OPENSSL_free. On failure nothing has been allocated, so the throw in require has nothing
// to release.
std::string der(X509* certificate) {
    unsigned char* out = nullptr;
    const int size = i2d_X509(certificate, &out);
    require(size > 0, "certificate encoding");
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    OPENSSL_free(out);
    return bytes;
}

std::string pem(X509* certificate) {
    Bio out(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(out.get(), certificate) == 1, "certificate PEM");
    char* data = nullptr;
    // The pointer leads into the memory BIO's own buffer and carries no terminator to rely on. The
    // string is copied with its explicit size before the BIO is freed at the end of the function.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Generates a 256-bit GOST R 34.10-2012 key through the engine. The engine is passed to the
// context explicitly because the key type's implementation comes from there.
Key gostKey() {
    ENGINE* engine = testsupport::gostEngine();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, engine);
    EVP_PKEY* made = nullptr;
    // The chain stops at the first failing step, so a null context is never used and made stays
    // null unless generation succeeded. The parameter set has to be chosen after keygen_init and
    // before keygen. The control call is compared with > 0 because OpenSSL reports an unsupported
    // control with a negative number.
    const bool good = context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
                      EVP_PKEY_CTX_ctrl_str(context, "paramset", "A") > 0 && EVP_PKEY_keygen(context, &made) == 1;
    // Freed before the check, so that a throw does not leak the context. EVP_PKEY_CTX_free accepts
    // null, which covers the case where the context was never made.
    EVP_PKEY_CTX_free(context);
    require(good, "GOST key");
    return Key(made);
}

// A signer's certificate as a certification authority issues them here: a Cyrillic subject, key usages, extended
// key usages and a validity of a year.
Certificate signerCertificate(EVP_PKEY* key, const EVP_MD* digest) {
    // Builds the certificate field by field and signs it last, with the same key it certifies, so
    // it is self-signed. The caller keeps ownership of the key and has to pass a digest that fits
    // it: a GOST digest for a GOST key, SHA-256 for the EC key in main.
    Certificate certificate(X509_new());
    // X.509 versions are stored counting from zero, so 2 means version 3, the version that may
    // carry the extensions added below.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0x1234567);
    // Offsets are in seconds from the present moment: the certificate is valid from now on for 365
    // days. Its bytes therefore differ between runs, although the serial number is fixed.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The first element names std::pair so that the list's element type can be deduced; the plain
    // braces after it are converted to that type. Removing or reordering the first entry needs
    // another one to spell out the type.
    for (const auto& [field, value] : {std::pair{"CN", "Иванов Иван Иванович"},
                                       {"O", "ООО Ромашка"},
                                       {"C", "RU"},
                                       {"emailAddress", "ivanov@example.ru"}}) {
        // The two -1 arguments mean that the length is taken from the terminating zero and the
        // entry goes at the end of the name, and 0 starts a new relative distinguished name.
        // Subject fields thus keep the order of the list above.
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   0);
    }
    // Issuer and subject are the same name. It is copied after the loop has filled it, since an
    // entry added to the subject later would not reach the issuer.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extension builder gets the certificate as both issuer and subject, which matches its
    // being self-signed. No configuration database is attached, so the values below have to be
    // complete texts that refer to no configuration section.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                                     {NID_ext_key_usage, "clientAuth,emailProtection"},
                                     {NID_subject_alt_name, "email:ivanov@example.ru"}}) {
        // The text is in OpenSSL's configuration syntax, where a leading "critical," marks the
        // extension as critical. Here that applies to the key usage and not to the other two.
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        require(extension != nullptr, "certificate extension");
        // X509_add_ext stores a copy, so the extension made here still has to be freed. The -1
        // appends it after those already present.
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Has to be the last change: the signature covers every field set above, and a later change
    // would invalidate it. X509_sign returns the signature's size, which is why success is tested
    // as > 0 and not as == 1.
    require(X509_sign(certificate.get(), key, digest) > 0, "certificate signature");
    return certificate;
}

// Signs content and returns the DER. With CMS_DETACHED in flags the content is left out of the
// result; with 0 it is embedded. CMS_BINARY is added for each caller because OpenSSL would
// otherwise convert line ends to the MIME form before digesting.
std::string cms(X509* certificate, EVP_PKEY* key, const std::string& content, unsigned flags) {
    // The BIO reads straight from content's memory without copying it, so content has to outlive
    // the signing, as it does within this call.
    Bio in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    CMS_ContentInfo* signature = CMS_sign(certificate, key, nullptr, in.get(), flags | CMS_BINARY);
    require(signature != nullptr, "CMS signature");
    std::string bytes = ssl::cmsToString(signature);
    CMS_ContentInfo_free(signature);
    require(!bytes.empty(), "CMS encoding");
    return bytes;
}

// A time-stamp request over the digest of the bytes, with a nonce and asking for the authority's certificate.
std::string timeStampRequest(const std::string& bytes, const EVP_MD* digest) {
    unsigned char hashed[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The buffer has room for the largest digest OpenSSL supports, and size receives the real
    // length, which the imprint is given further down.
    require(EVP_Digest(bytes.data(), bytes.size(), hashed, &size, digest, nullptr) == 1, "imprint");
    TS_REQ* request = TS_REQ_new();
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    // The algorithm object takes the digest's identifier and an explicit NULL parameter. The set0
    // form hands over ownership, and the object from OBJ_nid2obj is a static one, so neither is
    // freed separately.
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(digest)), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);
    TS_MSG_IMPRINT_set_msg(imprint, hashed, static_cast<int>(size));
    // The setters of the request and the imprint store copies. The imprint therefore has to hold
    // its algorithm and its digest before this call, and the originals are still ours to free at
    // the end.
    TS_REQ_set_msg_imprint(request, imprint);
    TS_REQ_set_version(request, 1);
    TS_REQ_set_cert_req(request, 1);
    ASN1_INTEGER* nonce = ASN1_INTEGER_new();
    // A fixed nonce, so a request over the same bytes with the same digest encodes the same way in
    // each run.
    ASN1_INTEGER_set(nonce, 0x5eed);
    TS_REQ_set_nonce(request, nonce);
    unsigned char* out = nullptr;
    const int length = i2d_TS_REQ(request, &out);
    std::string encoded(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    ASN1_INTEGER_free(nonce);
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(request);
    require(length > 0, "time-stamp request");
    return encoded;
}

// Fills in the parts the messages here have in common: identifier, module, method and format
// version. Callers add the rest, such as chunk numbers, content encoding or a reply's result, to
// the returned value.
format::Message message(const std::string& id, const std::string& method, const std::string& data) {
    format::Message m;
    m.id = id;
    m.module = {"crypto", "1.0.0.0"};
    m.method.type = method;
    m.method.data = data;
    m.meta.format.type = "message";
    m.meta.format.version = "1.0.0.0";
    return m;
}

// The method data of the crypto module's requests, as a page sends them.
const std::vector<std::pair<std::string, std::string>>& requests() {
    // Positions matter to other functions. chunks() cuts up the first entry and takes the fourth,
    // [3], as its hash request, and certificateRequests() takes the last one as its full request.
    // Add entries between the fourth and the last, and expect the numbers in the message seeds'
    // names to shift.
    static const std::vector<std::pair<std::string, std::string>> texts = {
        {"signature",
         R"({"files":[{"path":"/tmp/doc.txt"},{"content":"0J/RgNC40LLQtdGC","name":"doc.txt","contentEncoding":)"
         R"("base64"}],"type":"detached","certificate":{"path":"/tmp/signer.cer"},"tsaUrl":"http://127.0.0.1/tsp",)"
         R"("attributes":[{"type":"1.2.840.113549.1.9.5","value":"20260101000000Z"}]})"},
        {"signature",
         R"({"files":[{"content":"PGEgeG1sbnM9InVybjp4Ij48Yi8+PC9hPg==","contentEncoding":"base64"}],"type":"xml",)"
         R"("xml":{"type":"enveloped","elementToSignXPath":"//*[local-name()='a']","referenceURI":"#body",)"
         R"("canonicalization":"http://www.w3.org/2001/10/xml-exc-c14n#","transforms":["urn://smev-gov-ru/xmldsig/)"
         R"(transform"],"addKeyInfo":"true"},"certificate":{"content":"MIIB","contentEncoding":"base64"}})"},
        {"verifySignature",
         R"({"files":[{"path":"/tmp/doc.txt"}],"signature":{"path":"/tmp/doc.txt.sig"},"type":"detached"})"},
        {"hash",
         R"({"files":[{"content":"aGVsbG8=","contentEncoding":"base64"}],"algorithm":"GOST R 34.11-2012 256"})"},
        {"normalize", R"({"file":{"content":"<a xmlns=\"urn:x\"><b>1</b></a>","contentFormat":"utf-8"},)"
                      R"("algorithm":"urn://smev-gov-ru/xmldsig/transform"})"},
        {"certificates", R"({"store":"my","fields":{"thumbprint":"","subject":""}})"},
        {"addCertificate", R"({"certificate":{"content":"MIIB","contentEncoding":"base64"},"store":"root"})"},
        {"deleteCertificate", R"({"certificate":{"path":"/tmp/a.cer"},"store":"my"})"},
        {"providers", R"({"fields":{"name":"","type":""}})"},
        {"tokens", R"({"store":"token","fields":{"label":""}})"},
        {"certificateRequest",
         R"({"subject":"CN=Иванов Иван;O=Ромашка;C=RU","keyUsage":"digitalSignature;nonRepudiation",)"
         R"("extendedKeyUsageOids":"1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4","certificatePolicies":"1.2.643.100.113.1",)"
         R"("subjectAlternativeNames":"ivanov@example.ru","attributeOids":"1.2.643.100.1","userPrincipalName":)"
         R"("ivanov@example.ru","identificationKind":"0","validityPeriod":"1","validityPeriodUnits":"years",)"
         R"("container":{"provider":{"name":"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider","type":"80"},)"
         R"("exportable":"false"}})"},
    };
    return texts;
}

void messages(const fs::path& corpus) {
    const Target target(corpus, "fuzz_message");
    int n = 0;
    for (const auto& [method, data] : requests()) {
        // The running number serves as the message id and as part of the seed's name. Without it
        // the two signature requests would write to the same file and the second would replace the
        // first.
        format::Message plain = message(std::to_string(++n), method, data);
        plain.meta.userAgent = "Mozilla/5.0";
        plain.meta.routes.insert({"extension", "2026-01-01T00:00:00.000Z"});
        target.add(method + "-" + std::to_string(n), json_dto::to_json(plain));
        // Starts as a copy of the plain message, so it keeps the user agent and the route. The
        // same data is then carried as base64, and the content description changes along with it,
        // so that the two agree.
        format::Message encoded = plain;
        encoded.method.data = base64::encode(data);
        encoded.meta.content = {"application/json", "utf-8", "base64"};
        encoded.meta.data["message"] = "content";
        encoded.meta.profile["user"] = "ivanov";
        target.add(method + "-base64-" + std::to_string(n), json_dto::to_json(encoded));
    }
    // A reply carries its answer in method.result and leaves method.data empty, the reverse of the
    // requests above. The code and the mode are set here because message() leaves them alone.
    format::Message reply = message("r1", "hash", "");
    reply.method.result = R"({"hash":"00ff"})";
    reply.code = "0";
    reply.mode = "reply";
    target.add("reply", json_dto::to_json(reply));
    addDeep(target);
    // The nesting sits inside the data string, so the message around it is shallow JSON. Only code
    // that parses the data as JSON in its own right meets the depth.
    target.add("deep-data", json_dto::to_json(message("d1", "signature", nestedJson("[", "", ""))));
}

// Reads the configuration templates from the source tree's resources folder, so the seeds follow
// the templates as they stand at the time of the run.
void config(const fs::path& corpus, const fs::path& source) {
    const Target target(corpus, "fuzz_config");
    for (const char* name : {"config.json.in", "config_tavrin.json.in"}) {
        std::ifstream in((source / "resources" / name).string(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as empty text here, so this check also catches a
        // wrong source folder or a renamed template.
        require(!text.empty(), "default configuration");
        // Replaces every occurrence, searching from the start each time. The 17 is the length of
        // @PROJECT_VERSION@, and the loop ends because the replacement does not contain the
        // placeholder again.
        for (std::size_t at; (at = text.find("@PROJECT_VERSION@")) != std::string::npos;) {
            text.replace(at, 17, "1.3.19.0");
        }
        target.add(name, text);
        // As an editor saves it: a byte-order mark in front, which the host's file reader skips.
        target.add(std::string("bom-") + name, "\xEF\xBB\xBF" + text);
    }
    addDeep(target);
    // A chain of dependencies, which are configurations: it parses, and is read recursively.
    target.add("deep-dependencies", nestedJson(R"({"dependencies":[)", "{}", "]}", 50000));
}

// A chunked transfer as its frames, one line each.
std::string frames(const std::string& id, const std::vector<std::pair<std::string, std::string>>& chunks, bool base64) {
    // Turns (document id, text) pairs into frames that share one message id. An empty first part
    // marks text that belongs to the request itself, while equal ids in a row mark the pieces of
    // one document. With base64 set, each piece is encoded on its own and its frame says so.
    std::string lines;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        format::Message m = message(id, "signature", base64 ? base64::encode(chunks[i].second) : chunks[i].second);
        // Numbers are sent as text and count from 1, so three pieces give 1, 2 and 3, each with a
        // total of 3.
        m.meta.chunk = std::to_string(i + 1);
        m.meta.chunks = std::to_string(chunks.size());
        m.meta.id = chunks[i].first;
        if (base64) {
            m.meta.content.transferEncoding = "base64";
        }
        lines += json_dto::to_json(m) + "\n";
    }
    return lines;
}

void chunks(const fs::path& corpus) {
    const Target target(corpus, "fuzz_chunk_store");
    const std::string data = requests().front().second;
    // The three pieces meet without gap or overlap: bytes 0 to 39, 40 to 99, and 100 to the end.
    // The first request is much longer than 100 bytes; with a text shorter than that, substr would
    // throw.
    target.add("plain",
               frames("m1", {{"", data.substr(0, 40)}, {"", data.substr(40, 60)}, {"", data.substr(100)}}, false));
    // Since each piece is encoded by itself, padding can occur before the end of the transfer. The
    // first 70 bytes leave a remainder of 1 after groups of three, so they become 96 characters
    // ending in ==. The pieces have to be decoded before they are joined.
    target.add("base64", frames("m2", {{"", data.substr(0, 70)}, {"", data.substr(70)}}, true));
    // A document group: the record's head and tail around the content, between the request's own text.
    const std::string uuid = "0b9c6e1e-5d0a-4f55-8a53-2f4c1f3a9e11";
    // The three frames with the uuid form one document: its opening JSON up to the content's
    // quote, the content, and the closing quote with the hash. The frames with an empty id before
    // and after them hold the request's text around the document.
    target.add("document", frames("m3",
                                  {{"", R"({"type":"detached","files":[)"},
                                   {uuid, R"({"name":"doc.txt","contentEncoding":"base64","content":")"},
                                   {uuid, "0J/RgNC40LLQtdGC"},
                                   {uuid, R"(","hash":{"algorithm":"md5","value":"00"}})"},
                                   {"", "]}"}},
                                  false));
    // The same content cut across its groups of four, and a content whose first piece ends in padding: one text
    // between the pieces, read whole.
    const auto cutDocument = [&](const std::string& id, const std::vector<std::string>& content) {
        // Starts with the request's text and the document's head; the caller's content pieces then
        // follow one frame each, under the same uuid. That lets the two seeds below differ in
        // nothing but where the content is cut, what it is, and the message id.
        std::vector<std::pair<std::string, std::string>> pieces{
            {"", R"({"type":"detached","files":[)"},
            {uuid, R"({"name":"doc.txt","contentEncoding":"base64","content":")"}};
        for (const auto& piece : content) {
            pieces.emplace_back(uuid, piece);
        }
        pieces.emplace_back(uuid, R"("}})");
        pieces.emplace_back("", "]}");
        return frames(id, pieces, false);
    };
    // Pieces of 3, 7 and 6 characters make up the 16 of the content. The cuts fall after
    // characters 3 and 10, neither a multiple of four, so no piece but the joined text divides
    // into whole base64 groups.
    target.add("document-cut", cutDocument("m8", {"0J/", "RgNC40L", "LQtdGC"}));
    target.add("document-padding-inside", cutDocument("m9", {"eA==", "eA=="}));
    target.add("unchunked", json_dto::to_json(message("m4", "hash", requests()[3].second)) + "\n");
    // Two messages one after the other: m5 in two pieces, neither of which is JSON until they are
    // joined, and m6 complete in a single piece numbered 1 of 1.
    target.add("two", frames("m5", {{"", "{\"a\":"}, {"", "1}"}}, false) + frames("m6", {{"", "[]"}}, false));
    // A frame, and a document's record (its group's head), nested deeper than any stack.
    target.add("deep-frame", deepArrays + "\n");
    // Here the deep text stands where a document's head would be, followed by content and a blank
    // tail under the same uuid. The frames around it hold the brackets of the request.
    target.add("deep-record",
               frames("m7", {{"", "["}, {uuid, deepArrays}, {uuid, "0J/R"}, {uuid, " "}, {"", "]"}}, false));
}

// A journal of the signature files' writer, written by the journal's own writer.
std::string journal(const std::vector<module::outputs::OutputStep>& steps) {
    // Joins the lines with nothing in between, so what ends a record has to come from journalLine
    // itself. Seeds that mix in lines of their own add a line end after them.
    std::string text;
    for (const auto& step : steps) {
        text += module::outputs::journalLine(step);
    }
    return text;
}

void outputJournals(const fs::path& corpus) {
    using module::outputs::OutputStep;
    const Target target(corpus, "fuzz_output_journal");
    // Makes a record with the same folder and file identity each time; request, kind and the two
    // names vary. Records built with one request number and one pair of names read as steps of the
    // same output.
    const auto step = [](std::uint64_t request, OutputStep::Kind kind, const std::string& name,
                         const std::string& other) {
        OutputStep made;
        made.request = request;
        made.kind = kind;
        made.folder = "/home/user/documents";
        made.folderDevice = 2049;
        made.folderInode = 131074;
        made.name = name;
        made.other = other;
        made.file = {2049, 131090, 2411, 1760000000123456789};
        return made;
    };
    using Kind = OutputStep::Kind;
    OutputStep header = step(0, Kind::journal, "", "");
    // The header belongs to no request, hence number 0 and empty names, and its file identity
    // differs from the one step() gives the other records.
    header.file = {2049, 393230, 0, 0};
    const OutputStep named = step(1, Kind::named, "doc.p7s", ".doc.p7s.5d20-11aa-3c0f.tmp");
    // The temporary name is taken from the first record and not typed again, so that the records
    // of request 1 agree on it.
    const OutputStep temporary = step(1, Kind::temporary, "doc.p7s", named.other);
    const OutputStep complete = step(1, Kind::complete, "doc.p7s", named.other);
    const OutputStep commit = step(1, Kind::commit, "", "");
    const OutputStep end = step(1, Kind::end, "", "");
    // One request from its first step to its end record. The next seed is the same journal without
    // the end record, which leaves the request committed but not finished.
    target.add("written", journal({header, named, temporary, complete, commit, end}));
    target.add("committed", journal({header, named, temporary, complete, commit}));
    // A name longer than a temporary file's may be: the temporary file's is cut at the end of a character.
    const std::string longName = std::string(120, 'x') + "\xd0\xb4\xd0\xbe\xd0\xba.p7s";
    // The name is 130 bytes: 120 letters, three two-byte Cyrillic letters and .p7s. The temporary
    // name comes from the product's own temporaryName, so this seed follows whatever cutting rule
    // that function has.
    const OutputStep longNamed = step(5, Kind::named, longName, io::temporaryName(longName, "a81c-0b1d-77e0"));
    target.add("long-name", journal({header, longNamed}));
    const OutputStep fresh = step(2, Kind::named, "report.sig", ".report.sig.77e0-1f2e-0a9b.tmp");
    const OutputStep freshTemporary = step(2, Kind::temporary, "report.sig", fresh.other);
    // Two requests in flight, the last record torn by a kill.
    const std::string two = journal({header, named, fresh, temporary, freshTemporary, complete});
    // Dropping the last 17 bytes cuts into the final record, the complete step of request 1, and
    // takes the end of its line with it. The records before it stay whole.
    target.add("two-torn", two.substr(0, two.size() - 17));
    // Names that lead out of the folder, and a folder that is no absolute path: the reader leaves them out. A second
    // first line is no first line.
    OutputStep relative = step(4, Kind::named, "doc.p7s", ".doc.p7s.0000-0000-0000.tmp");
    relative.folder = "documents";
    target.add("outside",
               journal({header, step(3, Kind::named, "..", "..."), step(3, Kind::named, "a", "../../etc/passwd"),
                        step(3, Kind::named, "sub/doc.p7s", ".sub/doc.p7s.0000-0000-0000.tmp"), relative, header}));
    // A copy's first line, not first: no identity.
    target.add("no-header", journal({named, header, temporary}));
    // Lines nested deeper than any stack among a request's records: each is skipped, the records are read.
    target.add("deep-arrays", deepArrays + "\n" + journal({header, named, temporary, complete}));
    // The deep line stands between the temporary and the complete record of one request, so that
    // request's steps continue on its far side. In the seed before, the deep line comes ahead of
    // the header.
    target.add("deep-objects", journal({header, named, temporary}) + deepObjects + "\n" + journal({complete}));
}

void codecs(const fs::path& corpus) {
    const Target target(corpus, "fuzz_codecs");
    const std::string text = "Подпись документа\r\n";
    target.add("base64", base64::encode(text));
    // The line break goes in after 20 characters, which is a boundary between groups of four, so
    // no group is split by it.
    target.add("base64-lines", base64::encode(text + text + text).insert(20, "\r\n"));
    target.add("base64-pad", base64::encode("ab"));
    // Padding within the first characters, and padding with more text after it.
    target.add("base64-pad-short", base64::encode("x"));
    // Ten bytes leave a remainder of 1 after groups of three, so the first part ends in ==. Nine
    // bytes divide evenly, so the second part has no padding and the only = signs stand in the
    // middle of the text.
    target.add("base64-pad-inside", base64::encode("document 1") + base64::encode("evil tail"));
    target.add("hex", hex::encode(std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8)));
    // Written by hand to have hexadecimal digits in capitals whatever case hex::encode produces
    // for the seed above.
    target.add("hex-upper", "0A1B2C3D4E5F");
}

void codepages(const fs::path& corpus) {
    const Target target(corpus, "fuzz_codepage");
    // Each character here, including the guillemets, the number sign, the dash, ё and the euro
    // sign, exists in Windows-1251, so the conversion two lines down has a byte for all of them.
    const std::string text = "Иванов Иван Иванович, ООО «Ромашка» №1 — ё\t€";
    target.add("utf8", text);
    target.add("cp1251", converter::utf8_to_cp1251(text));
    target.add("ucs2le", converter::utf8_to_ucs2le(text));
    // The first character is U+1F4DD, four bytes in UTF-8 and a surrogate pair in UTF-16.
    // Windows-1251 has no byte for it, so it is given in UTF-8 alone.
    target.add("supplementary", "\xF0\x9F\x93\x9D signed");
}

// The limits and the range in four bytes (line length 2 + a % 16, lines to a paragraph 1 + b % 16 and its length from
// b / 16, range start and length), then the text in UTF-16LE code units.
void previewLines(const fs::path& corpus) {
    const Target target(corpus, "fuzz_preview_lines");
    const auto input = [](const std::string& limits, const std::string& text) {
        // The four limit bytes go in front unconverted, and just the text becomes UTF-16LE.
        // Callers build the limits with an explicit length of 4, because one set contains a zero
        // byte at which a plain literal would end.
        return limits + converter::utf8_to_ucs2le(text);
    };
    // The limits give lines of 2 + 6 = 8 units, 1 + 3 = 4 lines to a paragraph, and a range from 2
    // with length 9. The text has 40 units and no line break, so it has to be cut by length, into
    // five lines if length alone decides.
    target.add("long-line", input(std::string("\x06\x03\x02\x09", 4), "a line longer than its limit, twice over"));
    // Lines may be 2 + 14 = 16 units long, more than any word here, so the three kinds of line
    // break do the dividing. The range starts at 5, on the \r of the first break, and 5 + 12 = 17
    // falls inside "third".
    target.add("lines", input(std::string("\x0e\x02\x05\x0c", 4), "first\r\nsecond\rthird\nfourth"));
    // With lines of 2 + 1 = 3 units, surrogate pairs come up against the limit. The text is 8
    // units, a, pair, pair, b, pair, and the range covers it all. The literal is split before b
    // because b is a hexadecimal digit and would otherwise be read as part of the \x9D escape.
    target.add("pairs", input(std::string("\x01\x05\x00\x08", 4),
                              "a\xF0\x9F\x93\x9D\xF0\x9F\x93\x9D"
                              "b\xF0\x9F\x93\x9D"));
    // The letter a with five combining accents is 6 units, exactly the line length of 2 + 4. The
    // range from 1 with length 5 selects the five accents without their letter. Two Hebrew
    // letters, written right to left, follow the space.
    target.add("marks",
               input(std::string("\x04\x0f\x01\x05", 4), "a\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81 \xD7\xA9\xD7\x9C"));
}

// A key and the certificate made for it. The certificate needs the finished key, so main creates
// the pair with an empty certificate and fills it in afterwards; the functions that take an
// Identity expect both.
struct Identity {
    Key key;
    Certificate certificate;
};

void certificates(const fs::path& corpus, const Identity& gost, const testsupport::TimeStampResponder& rsaAuthority) {
    const Target target(corpus, "fuzz_certificate");
    // The same GOST certificate goes in as DER, as PEM and as base64 without PEM's header lines,
    // so the seeds differ in wrapping and not in content. The RSA certificate brings in a second
    // key type.
    target.add("gost.der", der(gost.certificate.get()));
    target.add("gost.pem", pem(gost.certificate.get()));
    target.add("gost.base64", base64::encode(der(gost.certificate.get())));
    target.add("rsa-authority.der", rsaAuthority.certificateDer());
}

void signatures(const fs::path& corpus, const Identity& gost, const Identity& ec) {
    const Target target(corpus, "fuzz_cms");
    target.add("gost-detached", cms(gost.certificate.get(), gost.key.get(), "document", CMS_DETACHED));
    target.add("gost-attached", cms(gost.certificate.get(), gost.key.get(), "document", 0));
    // CMS_NOCERTS leaves the signer's certificate out, so this signature identifies its signer
    // without carrying the certificate. The GOST seeds above both embed theirs.
    target.add("ec-detached", cms(ec.certificate.get(), ec.key.get(), "document", CMS_DETACHED | CMS_NOCERTS));
}

void timeStamps(const fs::path& corpus, const Identity& gost, testsupport::TimeStampResponder& authority) {
    const Target target(corpus, "fuzz_tsp");
    using Mode = testsupport::TimeStampResponder::Mode;
    // The bytes being stamped are a signature, not a document: both requests below take their
    // imprint from this one CMS, first with the GOST digest and then with SHA-256.
    const std::string signature = cms(gost.certificate.get(), gost.key.get(), "document", CMS_DETACHED);
    const std::string request = timeStampRequest(signature, testsupport::gostDigest(NID_id_GostR3411_2012_256));
    target.add("granted", authority.respond(request, Mode::good, 0));
    target.add("bad-signature", authority.respond(request, Mode::badSignature, 0));
    // 2 is the status that RFC 3161 calls rejection, and a response with it carries no token. The
    // calls in the other modes pass 0.
    target.add("rejection", authority.respond(request, Mode::status, 2));
    target.add("sha256", authority.respond(timeStampRequest(signature, EVP_sha256()), Mode::good, 0));
    target.add("unwritable-signer", authority.respond(request, Mode::unwritableSigner, 0));
}

void certificateRequests(const fs::path& corpus) {
    const Target target(corpus, "fuzz_csr");
    target.add("full", requests().back().second);
    // A request with little more than a subject, against the full one above, which sets most of
    // the fields.
    target.add("short", R"({"subject":"CN=Test","keyUsage":"digitalSignature"})");
    target.add("identification", R"({"subject":"CN=A;SN=B;G=C;2.5.4.12=Инженер","identificationKind":"2",)"
                                 R"("extendedKeyUsageOids":"1.3.6.1.5.5.7.3.2","validityPeriod":"6",)"
                                 R"("validityPeriodUnits":"months"})");
    addDeep(target);
}

// XML documents as requests carry them, each also as the document writes it in Windows-1251 and UTF-16.
void xmlDocuments(const fs::path& corpus) {
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"soap",
         R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn://x-artefacts/1.2">)"
         R"(<soap:Header/><soap:Body wsu:Id="body" xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/)"
         R"(oasis-200401-wss-wssecurity-utility-1.0.xsd"><ns1:Request ns1:attr="b" a="1"><!-- note -->)"
         R"(<ns1:Name xml:lang="ru">Иванов &amp; сын</ns1:Name><ns1:Empty/>  <![CDATA[<x>]]><?pi data?>)"
         R"(</ns1:Request></soap:Body></soap:Envelope>)"},
        {"default-namespace",
         "<Document xmlns=\"urn:doc\" xmlns:a=\"urn:a\" Id=\"d1\">\n  <a:Item a:n=\"2\" n=\"1\">text</a:Item>\n"
         "  <Inner xmlns=\"urn:inner\"><a:Deep/></Inner>\n</Document>\n"},
        {"doctype", "<!DOCTYPE r SYSTEM \"r.dtd\"><r xmlns=\"urn:r\">&#1046;&#x20;</r>"},
    };
    // Both folders take the documents in UTF-8, while the re-encoded forms go to the first one
    // alone. The xml:base seed is for the SMEV target only.
    const Target document(corpus, "fuzz_xml_document");
    const Target smev(corpus, "fuzz_smev");
    // Declared before any document is parsed and destroyed after the loop's last one, so the XML
    // library stays initialised as long as a document exists.
    const xml::XmlGlobalInitializer platforms;
    for (const auto& [name, text] : documents) {
        document.add(name, text);
        smev.add(name, text);
        const xml::XmlDocument parsed{boost::string_view(text)};
        // The re-encoded seeds are written out from the parsed document, not converted from the
        // source text, so their layout is the writer's and may differ from the UTF-8 seed in more
        // than encoding.
        document.add(name + "-cp1251", parsed.content<std::string>(xml::XmlDocument::Encoding::Windows1251));
        document.add(name + "-utf16", parsed.content<std::string>(xml::XmlDocument::Encoding::Utf16));
    }
    // xml:base values that Canonical XML 1.1 joins on the first element below the root.
    smev.add("xml-base", xmlBaseSeed);
}

// Request XPaths (each of the forms callers use, and every axis and function) over documents as requests carry them:
// the expression's line, then the document.
void xpaths(const fs::path& corpus) {
    // The position of an expression decides which document it is paired with, so inserting one in
    // the middle moves all later ones to the other document. Each has to stay on one line, since
    // the first line end separates it from the document.
    const std::vector<std::string> expressions = {
        "//*[@Id='body']",
        "/soap:Envelope/soap:Body/*[1]",
        "//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#']",
        "//ns1:Request[ns1:Name][count(*) > 1]/ns1:Empty",
        "//*[not(*)][text()]",
        "//*[contains(@Id, 'od') or starts-with(local-name(), 'Bo')]",
        "(//*)[last()]/preceding::*[1] | //*[following-sibling::*[1]]",
        "//*[string-length(normalize-space(translate(., 'abc', 'ABC'))) > substring-before(concat('3', ':'), ':')]",
        "//@*[. = 'b'] | //comment() | //processing-instruction('pi') | //text()[lang('ru')]",
        "id('d1')/ancestor-or-self::*/namespace::*",
        "//*[@xml:lang='ru']",
        "//a:Item[round(@n) = floor(sum(//@n) div 2) and @n mod 2 != ceiling(-0.5)]",
        "//*[@Id='\xf0\x9f\x98\x80']",
        "/descendant-or-self::node()/self::node()[position() = last() - 1]",
    };
    const std::vector<std::string> documents = {
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn://x-artefacts/1.2">)"
        R"(<soap:Header/><soap:Body Id="body"><ns1:Request ns1:attr="b" a="1"><!-- note -->)"
        R"(<ns1:Name xml:lang="ru">Иванов &amp; сын</ns1:Name><ns1:Empty/><![CDATA[<x>]]><?pi data?>)"
        R"(</ns1:Request></soap:Body></soap:Envelope>)",
        "<Document xmlns=\"urn:doc\" xmlns:a=\"urn:a\" Id=\"d1\">\n  <a:Item n=\"2.5\">text</a:Item>\n"
        "  <Inner xmlns=\"urn:inner\" Id=\"\xf0\x9f\x98\x80\"><a:Item n=\"-1\"/></Inner>\n</Document>\n",
    };
    const Target target(corpus, "fuzz_xpath");
    for (std::size_t e = 0; e < expressions.size(); ++e) {
        // With two documents, even positions get the SOAP envelope and odd ones the other. For
        // example id('d1') is number 9 and meets the document whose root has Id="d1", and the
        // xml:lang expression is number 10 and meets the envelope that has that attribute.
        target.add(std::to_string(e), expressions[e] + "\n" + documents[e % documents.size()]);
    }
}

// Documents our signer signed, in every shape it makes: what "verifySignature" reads. The XML suites' GOST provider
// signs, with a certificate for its key.
void xmlSignatures(const fs::path& corpus, const fs::path& folder) {
    namespace c = crypto::constant;
    const Target target(corpus, "fuzz_xml_verify");
    // The signing initializer comes second and is therefore destroyed first, so it exists only
    // while the XML library is initialised. Both stay until the last document of this function is
    // gone.
    const xml::XmlGlobalInitializer platforms;
    const xml::XmlSignatureInitializer signing;
    const auto provider = boost::make_shared<xml_test::GostTestProvider>();
    // The provider writes its key pair to files, and the private key is read back as an OpenSSL
    // key. That is how signerCertificate can certify the very key that the provider signs with.
    provider->writeKeys(folder / "xml-key.pem", folder / "xml-public.pem");
    const Bio file(BIO_new_file((folder / "xml-key.pem").c_str(), "r"));
    // A file that does not open leaves the key null instead of passing a null BIO on, and the
    // check below then reports both failures alike.
    const Key key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    require(key != nullptr, "XML signer key");
    const Certificate certificate = signerCertificate(key.get(), testsupport::gostDigest(NID_id_GostR3411_2012_256));
    auto signer = xml_test::certificateOf(provider, oid::cpGostR3411_12_256);
    // Sets the signer's certificate bytes to the DER just made. The OpenSSL certificate and the
    // provider's key belong together, so replacing one means making the other anew.
    signer->rawBytes = der(certificate.get());

    const std::string request =
        R"(<?xml version="1.0" encoding="UTF-8"?><r:Request xmlns:r="urn://example/request" xmlns="urn:d">)"
        R"(<r:Sender>Иванов &amp; сын</r:Sender><r:Body Id="body-1"><Item amount="1 000">первый<!-- note -->)"
        R"(</Item></r:Body><r:Data Id="data-1"><r:Value>второй</r:Value></r:Data><r:Tail/></r:Request>)";
    // The base settings that each shape starts from: enveloped signature, exclusive
    // canonicalization, key information included. A shape states only how it departs from these.
    xml::SignatureContext gost;
    gost.transforms = {c::uri_envelope, c::uri_exc_c14n_noc};
    gost.addKeyInfo = true;
    // change edits a copy of the base settings. intoTail chooses where the signature goes: true
    // puts it in the empty r:Tail element, false in the root. The name becomes the seed's name and
    // is also compared in the loop below, so renaming "gost" or "detached" would silently drop the
    // extra seeds made from them.
    struct Shape {
        const char* name;
        std::function<void(xml::SignatureContext&)> change;
        bool intoTail;
    };
    const Shape shapes[] = {
        {"gost", [](xml::SignatureContext&) {}, false},
        {"xades",
         [](xml::SignatureContext& x) {
             x.xades = true;
             x.timestamp = true;
         },
         false},
        {"detached",
         [&](xml::SignatureContext& x) {
             // This shape refers to r:Data by its Id while the signature goes into r:Tail. The
             // signature therefore lies outside what it signs, and the enveloped transform is not
             // in the list.
             x.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
             x.referenceURI = "data-1";
         },
         true},
        {"element",
         [&](xml::SignatureContext& x) {
             x.transforms = {c::uri_exc_c14n_noc};
             x.referenceURI = "body-1";
         },
         true},
        {"with-comments",
         [](xml::SignatureContext& x) { x.canonicalization = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments"; },
         false},
        {"inclusive",
         [](xml::SignatureContext& x) {
             x.canonicalization = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
             // Leaves the enveloped transform as the only one, without an exclusive
             // canonicalization after it. The signature still lies inside the signed content, in
             // the tail, so that transform has to stay.
             x.transforms = {c::uri_envelope};
         },
         true},
    };
    for (const Shape& shape : shapes) {
        xml::SignatureContext context = gost;
        shape.change(context);
        // Parsed afresh for each shape, because signXml puts a signature into the document and the
        // next shape must start from an unsigned one.
        xml::XmlDocument document{boost::string_view(request)};
        // No element is passed as the one to sign, so what is signed follows from the context's
        // reference. The WS-Security case at the end passes the Body here instead.
        boost::optional<xml::XmlElement> none;
        boost::optional<xml::XmlElement> into = shape.intoTail ? document.root().lastChild() : document.root();
        xml::signXml(document, none, into, signer, context);
        const std::string text = document.content<std::string>(xml::XmlDocument::Encoding::Utf8, false);
        target.add(shape.name, text);
        // The name is a C string, so it is wrapped in std::string to compare characters and not
        // addresses.
        if (std::string(shape.name) == "detached") {
            // A chain with an element of another namespace in it, which is never read as the chain.
            const std::string smev = R"(<ds:Transform Algorithm="urn://smev-gov-ru/xmldsig/transform"/>)";
            const std::size_t at = text.find(smev);
            // The edits below depend on the exact text the signer writes, including the ds prefix
            // and the closed tag. If that changes, the run stops here, and no seed is written with
            // the edit missing or in the wrong place.
            require(at != std::string::npos, "SMEV transform in the detached signature");
            // The foreign element goes directly after the SMEV transform, inside the same
            // ds:Transforms. It has the same local name and algorithm, and only its namespace sets
            // it apart.
            target.add("foreign-transform",
                       std::string(text).insert(at + smev.size(), R"(<x:Transform xmlns:x="urn:x" Algorithm=")"
                                                                  R"(urn://smev-gov-ru/xmldsig/transform"/>)"));
            // The SMEV transform in a second ds:Transforms after the DigestValue, which no reader takes as the chain.
            std::string after = std::string(text).erase(at, smev.size());
            // Searched for after the erase, since removing the transform moves everything behind
            // it. The 17 added below is the length of </ds:DigestValue>, which puts the new
            // ds:Transforms right after the closing tag.
            const std::size_t digest = after.find("</ds:DigestValue>");
            require(digest != std::string::npos, "DigestValue in the detached signature");
            target.add("transforms-after-digest",
                       after.insert(digest + 17, "<ds:Transforms>" + smev + "</ds:Transforms>"));
        }
        if (std::string(shape.name) == "gost") {
            // A Reference of Type Manifest to a manifest in an object, whose Reference names the manifest again:
            // a manifest read more than once is refused.
            const std::string manifest =
                R"(<ds:Reference URI="#m" Type="http://www.w3.org/2000/09/xmldsig#Manifest"><ds:DigestMethod )"
                R"(Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256"/><ds:DigestValue>)"
                R"(AAAA</ds:DigestValue></ds:Reference>)";
            std::string named = text;
            const std::size_t signedInfo = named.find("</ds:SignedInfo>");
            require(signedInfo != std::string::npos, "SignedInfo in the gost signature");
            // The same Reference text is used in two places: here as the last child of SignedInfo,
            // and below inside the manifest with Id m, which thus refers to itself. SignedInfo
            // changes after signing, so the signature value no longer matches it; what the seed
            // offers is the structure.
            named.insert(signedInfo, manifest);
            // The position is looked up after the insert above has moved the text. The object
            // becomes the last child of the signature.
            named.insert(named.find("</ds:Signature>"),
                         R"(<ds:Object><ds:Manifest Id="m">)" + manifest + "</ds:Manifest></ds:Object>");
            target.add("manifest", named);
            // SignedInfo's exclusive method with an InclusiveNamespaces list, as WS-Security and SAML signers write it.
            const std::string method =
                R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#")";
            // Searches for the method together with /> so that it matches only an element with no
            // content. The replacement covers the method plus those 2 characters and writes an
            // open element with the list inside and its own end tag.
            const std::size_t listed = text.find(method + "/>");
            require(listed != std::string::npos, "CanonicalizationMethod in the gost signature");
            target.add("prefix-list", std::string(text).replace(listed, method.size() + 2,
                                                                method + R"(><ec:InclusiveNamespaces xmlns:ec=")"
                                                                         R"(http://www.w3.org/2001/10/xml-exc-c14n#")"
                                                                         R"( PrefixList="#default r"/>)"
                                                                         "</ds:CanonicalizationMethod>"));
        }
    }

    xml::XmlDocument envelope{boost::string_view(
        R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Header/>)"
        R"(<soapenv:Body xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd")"
        R"( wsu:Id="body"><m:Data xmlns:m="urn:m">данные</m:Data></soapenv:Body></soapenv:Envelope>)")};
    xml::SignatureContext secured = gost;
    secured.transforms = {c::uri_exc_c14n_noc};
    // The Body's identifier is wsu:Id and not a plain Id, so the reference has to use that
    // namespace prefix.
    secured.referenceNS = "wsu";
    boost::optional<xml::XmlElement> body = envelope.root().lastChild();
    boost::optional<xml::XmlElement> root = envelope.root();
    // The Body is the element to sign and the root is where the signature goes at first. The
    // returned element is then handed to securityCreate together with the envelope, so the text
    // must be taken after that call.
    xml::XmlElement signature = xml::signXml(envelope, body, root, signer, secured);
    xml::oasis::securityCreate(envelope, signature, L"actor");
    target.add("ws-security", envelope.content<std::string>(xml::XmlDocument::Encoding::Utf8, false));
}

// What a WebSocket client sends after its handshake, recorded where the server's reads would take it: Boost.Beast's
// client, which masks every frame as a browser does, over a connection in memory whose server reads nothing after
// the handshake.
class RecordedClient {
public:
    // Performs the handshake on both ends within one thread. Each side waits for the other, so
    // both operations have to be started before the context runs. run() returns when no work is
    // left, so the handlers' references to the two local error codes are still valid when they are
    // used.
    RecordedClient() : client_(context_), server_(context_) {
        client_.next_layer().connect(server_.next_layer());
        boost::beast::error_code accepted;
        boost::beast::error_code shaken;
        server_.async_accept([&](boost::beast::error_code e) { accepted = e; });
        client_.async_handshake("127.0.0.1", "/", [&](boost::beast::error_code e) { shaken = e; });
        context_.run();
        require(!accepted && !shaken, "WebSocket handshake");
    }

    boost::beast::websocket::stream<boost::beast::test::stream>& client() { return client_; }

    // Sends a close frame; the server's answer already waits, so that the client's close ends at once.
    void close(const boost::beast::websocket::close_reason& reason) {
        // The server never runs again after the handshake and could not answer, while the client's
        // blocking close waits for a close frame. The answer therefore has to be in the client's
        // read buffer before close is called.
        client_.next_layer().append(std::string("\x88\x02\x03\xe8", 4));
        client_.close(reason);
    }

    // Every byte the client sent since its handshake.
    std::string frames() const { return std::string(server_.next_layer().str()); }

private:
    // Declared first because both streams are constructed on it and have to be destroyed before
    // it.
    boost::asio::io_context context_;
    boost::beast::websocket::stream<boost::beast::test::stream> client_;
    boost::beast::websocket::stream<boost::beast::test::stream> server_;
};

// Frames of every length form (7, 16 and 64 bits), fragmented messages with control frames between the fragments,
// pings and pongs, close frames with and without a reason, and a message alone with no close behind it.
void webSocketFrames(const fs::path& corpus) {
    namespace websocket = boost::beast::websocket;
    using boost::asio::buffer;
    const Target target(corpus, "fuzz_ws_goodbye");
    // Fills the text with m and puts a changing letter at every 4096th byte, starting at 0. For
    // 65536 bytes that is 16 letters, a to p, so the blocks of a long message can be told apart;
    // shorter ones get just the first a.
    const auto bytes = [](std::size_t size) {
        std::string text(size, 'm');
        for (std::size_t i = 0; i < size; i += 4096) {
            text[i] = static_cast<char>('a' + i / 4096 % 26);
        }
        return text;
    };
    {
        RecordedClient recorded;
        recorded.client().text(true);
        recorded.client().write(buffer(std::string("{\"type\":\"hash\"}")));
        recorded.close(websocket::close_code::normal);
        target.add("text", recorded.frames());
    }
    {
        RecordedClient recorded;
        recorded.client().binary(true);
        // 300 bytes exceed 125, the longest payload the 7-bit form can hold, so the frame states
        // its length in 16 bits.
        recorded.client().write(buffer(bytes(300)));
        recorded.close(websocket::close_code::going_away);
        target.add("length-16", recorded.frames());
    }
    {
        // A long message nobody read, with the goodbye behind it.
        RecordedClient recorded;
        // Without this Boost.Beast would split the message by its write buffer, and no single
        // frame would be long enough. 65536 is the first length that does not fit in 16 bits, so
        // the one frame below uses the 64-bit form.
        recorded.client().auto_fragment(false);
        recorded.client().binary(true);
        recorded.client().write(buffer(bytes(65536)));
        recorded.close(websocket::close_code::normal);
        target.add("length-64-then-close", recorded.frames());
    }
    {
        RecordedClient recorded;
        recorded.client().auto_fragment(true);
        // With a write buffer of 8 bytes and automatic fragments, the 40-byte message goes out as
        // five frames of 8 bytes, the last marked as final.
        recorded.client().write_buffer_bytes(8);
        recorded.client().write(buffer(bytes(40)));
        // Passing false leaves the message open, so the ping that follows lands between its
        // fragments, which the protocol allows for control frames. The later write_some with true
        // ends the message.
        recorded.client().write_some(false, buffer(std::string("part one, ")));
        recorded.client().ping(websocket::ping_data("between"));
        recorded.client().write_some(true, buffer(std::string("part two")));
        recorded.close({websocket::close_code::normal, "done"});
        target.add("fragmented", recorded.frames());
    }
    {
        RecordedClient recorded;
        recorded.client().ping({});
        recorded.client().pong(websocket::ping_data("pong"));
        // 125 bytes is the most a control frame may carry. The filler has no zero byte, so passing
        // it as a C string keeps its full length.
        recorded.client().ping(websocket::ping_data(bytes(125).c_str()));
        recorded.client().write(buffer(std::string("x")));
        recorded.close({websocket::close_code::going_away, "bye"});
        target.add("control", recorded.frames());
    }
    {
        RecordedClient recorded;
        recorded.client().write(buffer(std::string("a")));
        recorded.client().binary(true);
        // A short text message and then a binary one of 200 bytes, which takes the 16-bit length.
        // close is not called on this client, so the recording ends with the data frame.
        recorded.client().write(buffer(bytes(200)));
        target.add("no-close", recorded.frames());
    }
}

}  // namespace

// The test authority writes its certificates with the test support's file writer, whose other helpers need the
// CryptoAPI stand-in: this is the same writer without them.
namespace korvo::plugin::testsupport {
void writeFile(const boost::filesystem::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, destroyed at the end of the statement, so the file is closed
    // before the function returns and can be opened by the caller at once.
    std::ofstream(file.string(), std::ios::binary) << content;
}
}  // namespace korvo::plugin::testsupport

// Writes the targets one after another and ends at the first exception with code 1, while wrong
// arguments give 2. Since each Target clears its folder when it is made, a failed run leaves
// earlier targets with new seeds and later ones untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_seeds <corpus folder> <source tree>\n";
        return 2;
    }
    try {
        const fs::path corpus = argv[1];
        const fs::path source = argv[2];
        messages(corpus);
        config(corpus, source);
        chunks(corpus);
        outputJournals(corpus);
        codecs(corpus);
        codepages(corpus);
        previewLines(corpus);
        certificateRequests(corpus);
        xmlDocuments(corpus);
        xpaths(corpus);
        webSocketFrames(corpus);

        // Built in two steps because the certificate is made from the key that already sits in the
        // pair.
        Identity gost{gostKey(), nullptr};
        gost.certificate = signerCertificate(gost.key.get(), testsupport::gostDigest(NID_id_GostR3411_2012_256));
        Identity ec{Key(EVP_EC_gen("P-256")), nullptr};
        // EVP_EC_gen returns null on failure, and the wrapper holds that without complaint, so the
        // check has to come before the key is used to sign.
        require(ec.key != nullptr, "EC key");
        ec.certificate = signerCertificate(ec.key.get(), EVP_sha256());
        // The percent signs are replaced with random digits, so runs at the same time do not share
        // a folder. It holds the XML signer's key files and whatever the two authorities write.
        const fs::path folder = fs::temp_directory_path() / fs::unique_path("korvo-fuzz-seeds-%%%%-%%%%");
        fs::create_directories(folder);
        xmlSignatures(corpus, folder);
        {
            // Both authorities live in this inner block, so they are destroyed before their folder
            // is removed below. The GOST one answers the time-stamp requests, and the RSA one only
            // supplies a certificate.
            testsupport::TimeStampResponder gostAuthority(testsupport::TimeStampResponder::KeyType::gost2012_256,
                                                          folder);
            testsupport::TimeStampResponder rsaAuthority(testsupport::TimeStampResponder::KeyType::rsa, folder);
            certificates(corpus, gost, rsaAuthority);
            signatures(corpus, gost, ec);
            timeStamps(corpus, gost, gostAuthority);
        }
        fs::remove_all(folder);
    } catch (const std::exception& e) {
        std::cerr << "fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
