// XML signing and checking through the staged host (one request over a WebSocket, the key in a container of the
// CryptoAPI stand-in beside the host), each beside the independent pipeline doing the same work on the same file with
// the same key: `xmllint --exc-c14n` for the canonical form, `openssl dgst` for its digest and `openssl pkeyutl`
// for the signature value (`-sign`, or `-verify` for a check). Rows: "gost" signatures of 1, 10 and 50 MB, "xades"
// of 10 MB, "detached" (SMEV) of a 10 MB message whose signed element holds 1 MB (the pipeline works on that element
// alone), "verifySignature" of the signed 1, 10 and 50 MB documents and of 10 and 50 MB registers signed "detached"
// (the pipeline checks the signed element alone), and twenty signatures of 10 MB in a row.
//
// The two sides alternate, request then pipeline, five times a row; the ratio is that of the medians, and the spread
// of the host's own times is printed beside it. The host's peak resident size is measured per request against its
// size before; the pipeline's is that of its largest process.
#include "bench_table.h"
#include "host_signing.h"
#include "xml_records.h"
#include "xml_tool.h"

#include "crypto_host.h"

#include "shared/json/binding.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/xml_signature_judge.h>

#include <boost/filesystem/operations.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace e2e = korvo::plugin::e2e;
namespace format = korvo::plugin::format;
namespace json_dto = korvo::plugin::json_dto;
using Clock = std::chrono::steady_clock;

constexpr std::size_t megabyte = 1000 * 1000;
constexpr int runs = 5;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host_xml_sign_bench: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// One side's run: its time and the peak it needed; for the host, the page faults it took (each first touch of fresh
// memory costs one per 4 KiB page, several microseconds on a virtual machine).
struct Sample {
    double seconds = 0;
    double peakMib = 0;
    long long faults = -1;
};

class Bench : public korvo::bench::HostSigning {
public:
    Bench() : HostSigning(fail) {
        const auto pub = testsupport::runOpenssl(
            {"pkey", "-engine", "gost", "-in", "key.pem", "-pubout", "-out", "public.pem"}, folder);
        if (pub.exitCode != 0) {
            fail("openssl pkey: " + pub.output);
        }
    }

    // One request; its time and the host's peak growth over its size before. The reply's error ends the bench.
    Sample request(const std::string& method, const std::string& data, std::string* result = nullptr) {
        if (!testsupport::resetPeakResident(hostPid)) {
            stop("no peak-memory reset for the host here");
        }
        const long before = testsupport::residentKib(hostPid);
        const long long faultsBefore = testsupport::minorFaults(hostPid);
        const auto start = Clock::now();
        client->send(json_dto::to_json(e2e::CryptoHost::request("bench-" + std::to_string(++calls), method, data)));
        const auto reply = json_dto::from_json<format::Message>(client->receiveText(std::chrono::milliseconds(600000)));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long long faultsAfter = testsupport::minorFaults(hostPid);
        if (reply.code != "0") {
            stop(method + " failed: " + reply.code + " " + reply.errorMessage);
        }
        if (result != nullptr) {
            *result = reply.method.result;
        }
        return {seconds, mib(testsupport::peakResidentKib(hostPid) - before),
                faultsBefore < 0 || faultsAfter < 0 ? -1 : faultsAfter - faultsBefore};
    }

    // A "signature" request of type "xmldsig" for the file by path with the xml options; the signed file it writes.
    Sample sign(const fs::path& document, const std::string& xml) {
        fs::remove(signedPath(document));
        const Sample sample =
            request("signature", R"({"files":[{"path":)" + json_dto::to_json(document.string()) +
                                     R"(}],"type":"xmldsig","xml":)" + xml + R"(,"certificate":{"path":)" +
                                     json_dto::to_json(host->demo().certificate.string()) + "}}");
        if (!fs::exists(signedPath(document))) {
            stop("no signed document for " + document.string());
        }
        return sample;
    }

    Sample verify(const fs::path& signedDocument) {
        std::string result;
        const Sample sample = request(
            "verifySignature",
            R"({"type":"xmldsig","signature":{"path":)" + json_dto::to_json(signedDocument.string()) + "}}", &result);
        if (result != "true") {
            stop("verifySignature of " + signedDocument.string() + " gave " + result);
        }
        return sample;
    }

    static fs::path signedPath(const fs::path& document) { return fs::path(document).replace_extension("sgn.xml"); }

    // The pipeline's canonical form, digest and signature value of the file (a check when `check`: the signature
    // value is verified against the digest, signed once beforehand).
    Sample pipeline(const fs::path& document, bool check) {
        const auto start = Clock::now();
        const auto canonical = korvo::plugin::xml_test::runXmllint({"--exc-c14n", document.string()});
        if (canonical.exitCode != 0) {
            stop("xmllint --exc-c14n: " + canonical.errors);
        }
        testsupport::writeFile(folder / "canonical.xml", canonical.output);
        const auto digest = testsupport::runOpenssl(
            {"dgst", "-engine", "gost", "-md_gost12_256", "-binary", "-out", "digest", "canonical.xml"}, folder);
        const auto value = check ? testsupport::runOpenssl({"pkeyutl", "-engine", "gost", "-verify", "-pubin", "-inkey",
                                                            "public.pem", "-in", "digest", "-sigfile", "signature"},
                                                           folder)
                                 : testsupport::runOpenssl({"pkeyutl", "-engine", "gost", "-sign", "-inkey", "key.pem",
                                                            "-in", "digest", "-out", "signature"},
                                                           folder);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (digest.exitCode != 0 || value.exitCode != 0) {
            stop("openssl: " + digest.output + value.output);
        }
        return {seconds,
                std::max({mib(canonical.peakResidentKib), mib(digest.peakResidentKib), mib(value.peakResidentKib)})};
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

// Five alternating runs of the host's work and the pipeline's; prints the figures and the row of the table.
void row(const std::string& subject, const std::string& against, std::size_t bytes, const std::function<Sample()>& ours,
         const std::function<Sample()>& theirs) {
    std::vector<double> oursSeconds;
    std::vector<double> theirSeconds;
    double oursPeak = 0;
    double theirPeak = 0;
    std::string faults;
    for (int run = 0; run < runs; ++run) {
        const Sample a = ours();
        const Sample b = theirs();
        faults += (run == 0 ? "" : ", ") + std::to_string(a.faults);
        oursSeconds.push_back(a.seconds);
        theirSeconds.push_back(b.seconds);
        oursPeak = std::max(oursPeak, a.peakMib);
        theirPeak = std::max(theirPeak, b.peakMib);
    }
    const double ratio = median(oursSeconds) / median(theirSeconds);
    const double document = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf(
        "%s: host median %.0f ms (%.0f-%.0f), pipeline median %.0f ms (%.0f-%.0f), ratio %.2f (aim 1.50); host grew "
        "%.1f MiB at most (%.1fx the document), the pipeline's largest process peaked at %.1f MiB; host page faults "
        "per request %s\n",
        subject.c_str(), median(oursSeconds) * 1000, *std::min_element(oursSeconds.begin(), oursSeconds.end()) * 1000,
        *std::max_element(oursSeconds.begin(), oursSeconds.end()) * 1000, median(theirSeconds) * 1000,
        *std::min_element(theirSeconds.begin(), theirSeconds.end()) * 1000,
        *std::max_element(theirSeconds.begin(), theirSeconds.end()) * 1000, ratio, oursPeak, oursPeak / document,
        theirPeak, faults.c_str());
    char memory[96];
    std::snprintf(memory, sizeof memory, "host +%.1f MiB (%.1fx), pipeline %.1f MiB", oursPeak, oursPeak / document,
                  theirPeak);
    korvo::bench::tableRow(subject, against, ratio, 1.5, memory);
}

// "gost" signatures and their checks at one size; the document stays for the rows after.
void gostRows(std::size_t size) {
    Bench& b = bench();
    const fs::path document = b.folder / ("records-" + std::to_string(size / megabyte) + "mb.xml");
    if (!korvo::bench::writeRecords(document, size)) {
        fail("cannot write " + document.string());
    }
    const std::string label = std::to_string(size / megabyte) + " MB";
    row(
        "host: sign " + label + " XML \"gost\" by path", "xmllint + openssl", size,
        [&] { return b.sign(document, R"({"type":"gost"})"); }, [&] { return b.pipeline(document, false); });
    // The judge's own signature value over the canonical digest, checked in the pipeline's runs.
    const fs::path signedDocument = Bench::signedPath(document);
    if (size <= 10 * megabyte) {
        const auto verdict = testsupport::judgeXmlSignatures(testsupport::readFile(signedDocument), b.folder);
        std::printf("the judge on the host's %s signature: %s\n", label.c_str(),
                    verdict.valid ? "good" : verdict.report.c_str());
        // The pipeline's processes are forked from here and start at this process's size.
        ::malloc_trim(0);
    }
    b.pipeline(signedDocument, false);
    row(
        "host: verifySignature " + label + " XML \"gost\" by path", "xmllint + openssl verify", size,
        [&] { return b.verify(signedDocument); }, [&] { return b.pipeline(signedDocument, true); });
}

void xadesRow() {
    Bench& b = bench();
    const fs::path document = b.folder / "records-xades.xml";
    korvo::bench::writeRecords(document, 10 * megabyte);
    row(
        "host: sign 10 MB XML \"xades\" by path", "xmllint + openssl", 10 * megabyte,
        [&] { return b.sign(document, R"({"type":"xades"})"); }, [&] { return b.pipeline(document, false); });
}

void detachedRow() {
    Bench& b = bench();
    const fs::path message = b.folder / "message.xml";
    const fs::path element = b.folder / "element.xml";
    if (!korvo::bench::writeSmevMessage(message, element, 10 * megabyte, megabyte)) {
        fail("cannot write the SMEV message");
    }
    row(
        "host: sign 10 MB XML \"detached\" (1 MB signed) by path", "xmllint + openssl on the 1 MB", 10 * megabyte,
        [&] {
            return b.sign(
                message,
                R"({"type":"detached","referenceURI":"signed","signToElementXPath":"/ns:Сообщение/ns:Подписи"})");
        },
        [&] { return b.pipeline(element, false); });
}

// "verifySignature" of a SMEV message signed "detached" whose signed element is nearly all of it, as a register is:
// the host reads the element again from the file for its Reference, the pipeline checks the element alone.
void detachedVerificationRow(std::size_t size) {
    Bench& b = bench();
    const std::string label = std::to_string(size / megabyte) + " MB";
    const fs::path message = b.folder / ("register-" + std::to_string(size / megabyte) + "mb.xml");
    const fs::path element = b.folder / ("register-element-" + std::to_string(size / megabyte) + "mb.xml");
    if (!korvo::bench::writeSmevMessage(message, element, size, size)) {
        fail("cannot write the SMEV register");
    }
    b.sign(message, R"({"type":"detached","referenceURI":"signed","signToElementXPath":"/ns:Сообщение/ns:Подписи"})");
    // The signature value the pipeline's checks verify.
    b.pipeline(element, false);
    ::malloc_trim(0);
    const fs::path signedMessage = Bench::signedPath(message);
    row(
        "host: verifySignature " + label + " XML \"detached\" by path", "xmllint + openssl verify on the element", size,
        [&] { return b.verify(signedMessage); }, [&] { return b.pipeline(element, true); });
}

// Twenty signatures of 10 MB in a row: the host's peak growth of each and its resident size after each stay flat.
void repeatedRow() {
    Bench& b = bench();
    const fs::path document = b.folder / "records-repeated.xml";
    korvo::bench::writeRecords(document, 10 * megabyte);
    std::vector<double> growth;
    std::vector<double> resident;
    for (int i = 0; i < 20; ++i) {
        growth.push_back(b.sign(document, R"({"type":"gost"})").peakMib);
        resident.push_back(mib(testsupport::residentKib(b.hostPid)));
    }
    std::printf("resident after each:");
    for (const double mib : resident) {
        std::printf(" %.1f", mib);
    }
    std::printf("\n");
    std::printf(
        "20 \"gost\" signatures of 10 MB: host peak growth first %.1f MiB, largest %.1f MiB, last %.1f MiB; resident "
        "after the first %.1f MiB, after the last %.1f MiB\n",
        growth.front(), *std::max_element(growth.begin(), growth.end()), growth.back(), resident.front(),
        resident.back());
    char memory[128];
    std::snprintf(memory, sizeof memory, "growth %.1f..%.1f MiB, resident %.1f -> %.1f MiB", growth.front(),
                  *std::max_element(growth.begin(), growth.end()), resident.front(), resident.back());
    korvo::bench::tableRow("host: 20 signatures of 10 MB \"gost\" in a row", "-", std::nan(""), 0, memory);
}

}  // namespace

// Every row, or those named: "1", "10", "50" (MB of "gost" and their checks), "xades", "repeated", "detached",
// "verify-detached" (checks of 10 and 50 MB; last, so measured alone in a whole run only after the 50 MB rows' heap).
int main(int argc, char** argv) {
    const std::vector<std::string> named(argv + 1, argv + argc);
    const auto wanted = [&](const std::string& name) {
        return named.empty() || std::find(named.begin(), named.end(), name) != named.end();
    };
    try {
        bench();
        // Rows that leave the host's heap at its largest come last: the growth of the rows after them would hide in it.
        for (const auto& [name, run] :
             std::vector<std::pair<std::string, std::function<void()>>>{{"1", [] { gostRows(megabyte); }},
                                                                        {"10", [] { gostRows(10 * megabyte); }},
                                                                        {"xades", xadesRow},
                                                                        {"repeated", repeatedRow},
                                                                        {"detached", detachedRow},
                                                                        {"50", [] { gostRows(50 * megabyte); }},
                                                                        {"verify-detached", [] {
                                                                             detachedVerificationRow(10 * megabyte);
                                                                             detachedVerificationRow(50 * megabyte);
                                                                         }}}) {
            if (wanted(name)) {
                run();
            }
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return 0;
}
