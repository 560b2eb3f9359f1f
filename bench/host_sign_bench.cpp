// A 100 MB document signed detached by path through the staged host (one "signature" request over a WebSocket, the
// key in a container of the CryptoAPI stand-in beside the host) beside `openssl cms -sign` with the gost engine, the
// same key and certificate, on the same file. Prints the time ratio and the peak resident size of each: the host's
// peak while it signs (against its size before), and the openssl process's.
#include "bench_document.h"
#include "bench_table.h"
#include "host_signing.h"
#include "openssl_cms_sign.h"
#include "timing_reporter.h"

#include "crypto_host.h"

#include "shared/json/binding.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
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
namespace format = korvo::plugin::format;
namespace json_dto = korvo::plugin::json_dto;

constexpr std::uint64_t kDocument = 100ull * 1000 * 1000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host_sign_bench: %s\n", what.c_str());
    std::exit(1);
}

// The signing host and the document in its work folder.
struct Fixture : korvo::bench::HostSigning {
    fs::path document = folder / "document.bin";

    Fixture() : HostSigning(fail) {
        if (!korvo::bench::writeDocument(document, kDocument)) {
            fail("cannot write the document");
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

void hostSignDetachedByPath(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string data = "{\"files\":[{\"path\":\"" + f.document.string() +
                             "\"}],\"type\":\"detached\",\"certificate\":{\"path\":\"" +
                             f.host->demo().certificate.string() + "\"}}";
    const auto [peak, growth] = f.sign(state, data, f.folder / "document.bin.sig");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["host_peak_rss_mib"] = peak;
    state.counters["host_peak_growth_mib"] = growth;
    peakMib["host"] = peak;
    peakMib["hostGrowth"] = growth;
}

void opensslCmsSign(benchmark::State& state) {
    Fixture& f = fixture();
    peakMib["openssl"] = korvo::bench::opensslCmsSign(state, f.document, f.host->demo().certificate.string(), "key.pem",
                                                      f.folder, kDocument, fail);
}

BENCHMARK(hostSignDetachedByPath)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(opensslCmsSign)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    korvo::bench::printCmsSummary(reporter, "hostSignDetachedByPath", "by path through the host", kDocument, 1.2,
                                  "host: sign 100 MB detached by path", peakMib);
}

}  // namespace

int main(int argc, char** argv) {
    return korvo::bench::runBenchmarks(argc, argv, fixture, fail, printSummary);
}
