// A 100 MB document hashed with GOST R 34.11-2012 (256) through the staged host (a "hash" request over a real
// WebSocket connection, the document named by its path, the digest made by the CryptoAPI stand-in in blocks) beside
// `openssl dgst -engine gost -md_gost12_256` on the same file. Prints the time ratio, the host's peak resident size
// while it hashed (it must stay flat, far below the document's size) and the openssl process's peak.
#include "bench_document.h"
#include "bench_table.h"
#include "crypto_host.h"
#include "timing_reporter.h"

#include "crypto_format/records.h"
#include "shared/json/binding.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>

#include <benchmark/benchmark.h>

#include <boost/algorithm/string/case_conv.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace e2e = korvo::plugin::e2e;

constexpr std::uint64_t kDocument = 100ull * 1000 * 1000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "hash_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Fixture {
    std::unique_ptr<e2e::CryptoHost> host;
    fs::path document;
    std::string expected;  // openssl's digest, upper case
    long hostBaseKib = 0;

    Fixture() {
        try {
            host = std::make_unique<e2e::CryptoHost>();
        } catch (const std::exception& e) {
            fail(std::string("the host did not start: ") + e.what());
        }
        document = host->work() / "document.bin";
        if (!korvo::bench::writeDocument(document, kDocument)) {
            fail("cannot write the document");
        }
        // A first small request loads the crypto module's providers, so the baseline holds them.
        hash(host->work() / "warm-up.bin", true);
        hostBaseKib = testsupport::residentKib(host->run().pid());
    }

    // The digest the host answers for the file.
    std::string hash(const fs::path& file, bool warmUp = false) {
        if (warmUp) {
            testsupport::writeFile(file, "warm up");
        }
        const auto reply =
            host->call("hash",
                       R"({"file":{"path":")" + file.string() +
                           R"("},"algorithm":"1.2.643.7.1.1.2.2","provider":"Crypto-Pro GOST R 34.10-2012"})",
                       std::chrono::minutes(10));
        if (reply.code != "0") {
            fail("hash: " + reply.code + " " + reply.errorMessage);
        }
        return korvo::plugin::json_dto::from_json<korvo::plugin::crypto::format::HashResponse>(reply.method.result)
            .hash;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

void hostHash(benchmark::State& state) {
    Fixture& f = fixture();
    const int pid = f.host->run().pid();
    double peak = 0;
    std::string digest;
    for (auto _ : state) {
        if (!testsupport::resetPeakResident(pid)) {
            fail("no peak-memory reset for the host here");
        }
        digest = f.hash(f.document);
        peak = std::max(peak, static_cast<double>(testsupport::peakResidentKib(pid)) / 1024.0);
    }
    if (!f.expected.empty() && digest != f.expected) {
        fail("the host's digest " + digest + " differs from openssl's " + f.expected);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["host_peak_rss_mib"] = peak;
    peakMib["hostHash"] = peak;
}

void opensslDgst(benchmark::State& state) {
    Fixture& f = fixture();
    double peak = 0;
    std::string output;
    for (auto _ : state) {
        const testsupport::OpensslRun run =
            testsupport::runOpenssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", f.document.string()});
        if (run.exitCode != 0) {
            fail("openssl dgst: " + run.output);
        }
        output = run.output;
        peak = std::max(peak, static_cast<double>(run.peakResidentKib) / 1024.0);
    }
    for (const std::string& line : testsupport::splitLines(output)) {
        if (line.find(" *") != std::string::npos) {
            f.expected = boost::algorithm::to_upper_copy(line.substr(0, line.find(' ')));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["peak_rss_mib"] = peak;
    peakMib["opensslDgst"] = peak;
}

// openssl first: its digest is what the host's answer is checked against.
BENCHMARK(opensslDgst)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hostHash)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    const auto ratio = reporter.ratio("hostHash/iterations:2/real_time", "opensslDgst/iterations:2/real_time");
    if (!ratio) {
        return;
    }
    const double base = static_cast<double>(fixture().hostBaseKib) / 1024.0;
    std::printf("GOST R 34.11-2012 (256) hash of %llu bytes: host time / openssl dgst time = %.2f (aim 1.20)\n",
                static_cast<unsigned long long>(kDocument), *ratio);
    std::printf(
        "peak RSS: the host peaked at %.1f MiB while hashing (%.1f MiB before); openssl dgst peaked at "
        "%.1f MiB\n",
        peakMib["hostHash"], base, peakMib["opensslDgst"]);
    char memory[96];
    std::snprintf(memory, sizeof memory, "host +%.1f MiB, openssl %.1f MiB", peakMib["hostHash"] - base,
                  peakMib["opensslDgst"]);
    korvo::bench::tableRow("crypto module: hash 100 MB through the host", "openssl dgst -md_gost12_256", *ratio, 1.2,
                           memory);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    fixture();
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
