// A 10 MB XML document signed "gost" by path through the staged host (one "signature" request over a WebSocket, the
// key in a container of the CryptoAPI stand-in beside the host) beside the independent pipeline doing the same work
// on the same file with the same key: `xmllint --exc-c14n` for the canonical form, `openssl dgst` for its digest and
// `openssl pkeyutl -sign` for the signature value. Prints the time ratio and the peak resident sizes: the host's peak
// while it signs (against its size before), and the largest of the pipeline's processes.
#include "bench_table.h"
#include "host_signing.h"
#include "timing_reporter.h"
#include "xml_records.h"
#include "xml_tool.h"

#include "crypto_host.h"

#include "shared/json/binding.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/xml_signature_judge.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace e2e = korvo::plugin::e2e;
namespace format = korvo::plugin::format;
namespace json_dto = korvo::plugin::json_dto;

constexpr std::size_t kDocument = 10u * 1000 * 1000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host_xml_sign_bench: %s\n", what.c_str());
    std::exit(1);
}

// The signing host and the document in its work folder.
struct Fixture : korvo::bench::HostSigning {
    fs::path document = folder / "registry.xml";
    fs::path signedDocument = folder / "registry.sgn.xml";

    Fixture() : HostSigning(fail) {
        if (!korvo::bench::writeRecords(document, kDocument)) {
            fail("cannot write the document");
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

void hostSignXmlByPath(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string data = R"({"files":[{"path":)" + json_dto::to_json(f.document.string()) +
                             R"(}],"type":"xmldsig","xml":{"type":"gost"},"certificate":{"path":)" +
                             json_dto::to_json(f.host->demo().certificate.string()) + "}}";
    const auto [peak, growth] = f.sign(state, data, f.signedDocument);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["host_peak_rss_mib"] = peak;
    state.counters["host_peak_growth_mib"] = growth;
    peakMib["host"] = peak;
    peakMib["hostGrowth"] = growth;
}

void independentPipeline(benchmark::State& state) {
    Fixture& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        const auto canonical = korvo::plugin::xml_test::runXmllint({"--exc-c14n", f.document.string()});
        if (canonical.exitCode != 0 || canonical.output.size() < kDocument / 2) {
            fail("xmllint --exc-c14n: " + canonical.errors);
        }
        testsupport::writeFile(f.folder / "canonical.xml", canonical.output);
        const auto digest = testsupport::runOpenssl(
            {"dgst", "-engine", "gost", "-md_gost12_256", "-binary", "-out", "digest", "canonical.xml"}, f.folder);
        const auto signature = testsupport::runOpenssl(
            {"pkeyutl", "-engine", "gost", "-sign", "-inkey", "key.pem", "-in", "digest", "-out", "signature"},
            f.folder);
        if (digest.exitCode != 0 || signature.exitCode != 0) {
            fail("openssl: " + digest.output + signature.output);
        }
        peak = std::max({peak, static_cast<double>(canonical.peakResidentKib) / 1024.0,
                         static_cast<double>(digest.peakResidentKib) / 1024.0,
                         static_cast<double>(signature.peakResidentKib) / 1024.0});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["peak_rss_mib"] = peak;
    peakMib["pipeline"] = peak;
}

BENCHMARK(hostSignXmlByPath)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(independentPipeline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    const auto ratio =
        reporter.ratio("hostSignXmlByPath/iterations:3/real_time", "independentPipeline/iterations:3/real_time");
    if (!ratio) {
        return;
    }
    // The host's signature really is one the judge accepts.
    const auto verdict =
        testsupport::judgeXmlSignatures(testsupport::readFile(fixture().signedDocument), fixture().folder);
    std::printf("the judge on the host's signature: %s", verdict.valid ? "good\n" : verdict.report.c_str());
    std::printf(
        "\"gost\" XML signature of %zu bytes by path through the host: host time / (xmllint --exc-c14n + openssl dgst "
        "+ openssl pkeyutl) time = %.2f (aim 1.50)\n",
        kDocument, *ratio);
    std::printf(
        "peak RSS: the host peaked at %.1f MiB while signing (%.1f MiB above its size before); the pipeline's largest "
        "process peaked at %.1f MiB\n",
        peakMib["host"], peakMib["hostGrowth"], peakMib["pipeline"]);
    char memory[96];
    std::snprintf(memory, sizeof memory, "host +%.1f MiB, pipeline %.1f MiB", peakMib["hostGrowth"],
                  peakMib["pipeline"]);
    korvo::bench::tableRow("host: sign 10 MB XML \"gost\" by path", "xmllint + openssl", *ratio, 1.5, memory);
}

}  // namespace

int main(int argc, char** argv) {
    return korvo::bench::runBenchmarks(argc, argv, fixture, fail, printSummary);
}
