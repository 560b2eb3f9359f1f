// A 100 MB document signed detached by path on a token through the staged host (one "signature" request over a
// WebSocket; the key pair on the GOST soft token, reached through a token module and the token engine) beside
// `openssl cms -sign` with the gost engine and the same key, exported before it was imported onto the token, on the
// same file. The token's PIN is typed once into the host's dialog on an X server of the bench's own, with "remember"
// ticked, before anything is timed. Prints the time ratio and the peak resident size of each.
#include "bench_document.h"
#include "bench_table.h"
#include "host_signing.h"
#include "openssl_cms_sign.h"
#include "timing_reporter.h"

#include "crypto_host.h"
#include "virtual_display.h"

#include "shared/json/binding.h"
#include "softtoken/admin.h"

#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace e2e = korvo::plugin::e2e;
namespace format = korvo::plugin::format;
namespace json_dto = korvo::plugin::json_dto;

constexpr std::uint64_t kDocument = 100ull * 1000 * 1000;
constexpr char kPin[] = "12345678";
constexpr char kProvider[] = "Rutoken ECP BENCH001";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host_token_sign_bench: %s\n", what.c_str());
    std::exit(1);
}

e2e::CryptoHost::Options tokenHost(const std::string& display) {
    e2e::CryptoHost::Options options;
    options.display = display;
    options.tokenModules = {"rutoken"};
    return options;
}

// The display, the signing host with a token of the bench's own key, and the document in its work folder.
struct Fixture {
    e2e::VirtualDisplay display;
    korvo::bench::HostSigning signing{fail, tokenHost(display.name())};
    fs::path document = signing.folder / "document.bin";
    fs::path key = signing.folder / "token-key.pem";
    fs::path certificate = signing.folder / "token-cert.pem";

    Fixture() {
        if (!korvo::bench::writeDocument(document, kDocument)) {
            fail("cannot write the document");
        }
        makeKey();
        softtoken::admin::Root root(signing.host->run().softtokenRoot());
        softtoken::admin::TokenSpec spec;
        spec.slot = 7;
        spec.model = "Rutoken ECP";
        spec.serial = "BENCH001";
        spec.label = "Bench token";
        spec.pin = kPin;
        spec.soPin = "87654321";
        root.addToken(spec);
        root.importKey(7, key, "bench", "");
        root.importCertificate(7, certificate, "bench", "");
        rememberPin();
    }

    // The key and a certificate for it with openssl; the same PEM goes onto the token and to openssl cms -sign.
    void makeKey() const {
        const auto made = testsupport::runOpenssl(
            {"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key.string()}, signing.folder);
        if (made.exitCode != 0) {
            fail("openssl genpkey: " + made.output);
        }
        const auto issued =
            testsupport::runOpenssl({"req", "-new", "-x509", "-key", key.string(), "-subj", "/CN=bench signer", "-days",
                                     "30", "-addext", "keyUsage=digitalSignature", "-out", certificate.string()},
                                    signing.folder);
        if (issued.exitCode != 0) {
            fail("openssl req: " + issued.output);
        }
    }

    std::string request(const fs::path& file) const {
        return R"({"files":[{"path":)" + json_dto::to_json(file.string()) +
               R"(}],"type":"detached","certificate":{"path":)" + json_dto::to_json(certificate.string()) +
               R"(},"provider":")" + kProvider + "\"}";
    }

    // One small signature with the PIN typed and remembered, so that the timed ones ask for nothing.
    void rememberPin() {
        const fs::path small = signing.folder / "small.txt";
        testsupport::writeFile(small, "warm-up");
        const std::string data = request(small);
        const e2e::CryptoHost& host = *signing.host;
        auto reply = std::async(std::launch::async, [&host, data] {
            auto client = host.connect();
            client->send(json_dto::to_json(e2e::CryptoHost::request("pin", "signature", data)));
            return json_dto::from_json<format::Message>(client->receiveText(std::chrono::seconds(120)));
        });
        display.typePin(display.waitForPinDialog(), kPin, true);
        if (reply.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            fail("no reply to the warm-up signature");
        }
        const auto answer = reply.get();
        if (answer.code != "0") {
            fail("the warm-up signature failed: " + answer.code + " " + answer.errorMessage);
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

void hostTokenSignDetachedByPath(benchmark::State& state) {
    Fixture& f = fixture();
    const auto [peak, growth] = f.signing.sign(state, f.request(f.document), f.signing.folder / "document.bin.sig");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["host_peak_rss_mib"] = peak;
    state.counters["host_peak_growth_mib"] = growth;
    peakMib["host"] = peak;
    peakMib["hostGrowth"] = growth;
}

void opensslCmsSign(benchmark::State& state) {
    Fixture& f = fixture();
    peakMib["openssl"] = korvo::bench::opensslCmsSign(state, f.document, f.certificate.string(), f.key.string(),
                                                      f.signing.folder, kDocument, fail);
}

BENCHMARK(hostTokenSignDetachedByPath)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(opensslCmsSign)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    korvo::bench::printCmsSummary(reporter, "hostTokenSignDetachedByPath", "by path on a token through the host",
                                  kDocument, 1.3, "host: sign 100 MB detached on a token", peakMib);
}

}  // namespace

int main(int argc, char** argv) {
    return korvo::bench::runBenchmarks(argc, argv, fixture, fail, printSummary);
}
