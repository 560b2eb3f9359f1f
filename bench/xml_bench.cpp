// XML library: a 10 MB document of Cyrillic records parsed, and parsed and serialised again, beside libxml2's
// xmllint on the same file (`xmllint --noout` and `xmllint` re-serialising it). Prints both time ratios, our peak
// resident growth against the document's size, and xmllint's peak.
#include "bench_table.h"
#include "timing_reporter.h"
#include "xml_records.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_tool.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace xml = korvo::plugin::xml;
using korvo::plugin::xml_test::runXmllint;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "xml_bench: %s\n", what.c_str());
    std::exit(1);
}

using Fixture = korvo::bench::XmlRecordsFile;

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

// Our side: read the file, parse it and, when asked, serialise it in its declared encoding to a file.
void ours(benchmark::State& state, bool serialise) {
    Fixture& f = fixture();
    // The heap an earlier benchmark freed goes back first, so that the growth is this one's own.
    ::malloc_trim(0);
    const bool measured = testsupport::resetPeakResident();
    const long base = testsupport::residentKib();
    for (auto _ : state) {
        std::ifstream in(f.document.string(), std::ios::binary);
        const xml::XmlDocument document(in);
        if (serialise) {
            const std::string bytes = document.content<std::string>(document.getXmlEncoding());
            testsupport::writeFile(f.output, bytes);
            if (bytes.size() < f.size) {
                fail("the serialised document is shorter than its input");
            }
        }
    }
    const double growth = measured ? static_cast<double>(testsupport::peakResidentKib() - base) / 1024.0 : -1;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["rss_growth_mib"] = growth;
    peakMib[serialise ? "ours serialise" : "ours parse"] = growth;
}

void ourParse(benchmark::State& state) {
    ours(state, false);
}

void ourParseAndSerialise(benchmark::State& state) {
    ours(state, true);
}

void xmllint(benchmark::State& state, bool serialise) {
    Fixture& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        const auto run = serialise ? runXmllint({f.document.string()}) : runXmllint({"--noout", f.document.string()});
        if (run.exitCode != 0) {
            fail("xmllint: " + run.errors);
        }
        peak = std::max(peak, static_cast<double>(run.peakResidentKib) / 1024.0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["peak_rss_mib"] = peak;
    peakMib[serialise ? "xmllint serialise" : "xmllint parse"] = peak;
}

void xmllintNoout(benchmark::State& state) {
    xmllint(state, false);
}

void xmllintSerialise(benchmark::State& state) {
    xmllint(state, true);
}

BENCHMARK(xmllintNoout)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourParse)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(xmllintSerialise)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourParseAndSerialise)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    const double mib = static_cast<double>(fixture().size) / (1024.0 * 1024.0);
    struct Row {
        const char* subject;
        const char* against;
        const char* ours;
        const char* theirs;
        const char* oursMemory;
        const char* theirMemory;
    };
    for (const Row& row : {Row{"XML library: parse 10 MB", "xmllint --noout", "ourParse/iterations:3/real_time",
                               "xmllintNoout/iterations:3/real_time", "ours parse", "xmllint parse"},
                           Row{"XML library: parse and serialise 10 MB", "xmllint (re-serialising)",
                               "ourParseAndSerialise/iterations:3/real_time", "xmllintSerialise/iterations:3/real_time",
                               "ours serialise", "xmllint serialise"}}) {
        const auto ratio = reporter.ratio(row.ours, row.theirs);
        if (!ratio) {
            continue;
        }
        const double growth = peakMib[row.oursMemory];
        std::printf(
            "%s of %.1f MiB: our time / %s time = %.2f (aim 2.00); our peak grew %.1f MiB (%.1fx the "
            "document, aim under 10x), xmllint peaked at %.1f MiB\n",
            row.subject, mib, row.against, *ratio, growth, growth / mib, peakMib[row.theirMemory]);
        char memory[96];
        std::snprintf(memory, sizeof memory, "ours +%.1f MiB (%.1fx), xmllint %.1f MiB", growth, growth / mib,
                      peakMib[row.theirMemory]);
        korvo::bench::tableRow(row.subject, row.against, *ratio, 2.0, memory);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const xml::XmlGlobalInitializer platforms;
    fixture();
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
