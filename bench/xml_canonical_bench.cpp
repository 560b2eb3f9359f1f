// XML canonical forms: a 10 MB document of Cyrillic records in namespaces read, parsed and written out in the SMEV
// canonical form and in exclusive canonical XML, beside libxml2's `xmllint --exc-c14n` on the same file. Prints both
// time ratios, our peak resident growth against the document's size, and xmllint's peak.
#include "bench_table.h"
#include "timing_reporter.h"
#include "xml_records.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_canonicalization.h"
#include "xml_dsign/xml_signature_initializer.h"
#include "xml_dsign/xsec_canon_smev.h"
#include "xml_tool.h"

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

// std::exit destroys static objects but not the locals of the calling functions, so streams and
// documents open in a benchmark are left as they are.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "xml_canonical_bench: %s\n", what.c_str());
    std::exit(1);
}

using Fixture = korvo::bench::XmlRecordsFile;

// Built on the first call and shared by all the benchmarks, so both sides read the same file and
// its size is the base of every rate and ratio.
Fixture& fixture() {
    static Fixture instance("urn:korvo:registry");
    return instance;
}

// Filled by the benchmarks and read by printSummary under the same literal keys; operator[] would
// turn a misspelt key into a silent 0.0 MiB.
std::map<std::string, double> peakMib;

// Pulls the form in pieces of at most 16 KiB until outputBuffer returns 0, so this function never
// gathers the whole form in memory.
void smevForm(const xml::XmlDocument& document, std::ostream& out) {
    xml::XSECCanonSMEV canonicalizer(document);
    unsigned char piece[16 * 1024];
    while (const XMLSize_t count = canonicalizer.outputBuffer(piece, sizeof piece)) {
        out.write(reinterpret_cast<const char*>(piece), static_cast<std::streamsize>(count));
    }
}

// Our side: read the file, parse it and write its canonical form to a file, as xmllint does.
void ours(benchmark::State& state, bool smev) {
    Fixture& f = fixture();
    // The heap an earlier benchmark freed goes back first, so that the growth is this one's own.
    ::malloc_trim(0);
    // The peak is reset before the base is read and before the loop, so the growth covers reading,
    // parsing and writing over all iterations.
    const bool measured = testsupport::resetPeakResident();
    const long base = testsupport::residentKib();
    for (auto _ : state) {
        std::ifstream in(f.document.string(), std::ios::binary);
        xml::XmlDocument document(in);
        std::ofstream out(f.output.string(), std::ios::binary | std::ios::trunc);
        if (smev) {
            smevForm(document, out);
        } else {
            // The flags choose exclusive canonical XML, not inclusive 1.1.
            xml::canonicalizeXml(document, out, false, true);
        }
        // The flush comes first, since bytes still in the stream's buffer would be missing from
        // the file's size. For a document of 10,000,000 bytes, an output under 5,000,000 ends the
        // program.
        if (!out.flush() || fs::file_size(f.output) < f.size / 2) {
            fail("the canonical form was not written whole");
        }
    }
    // KiB to MiB: a base of 20,480 and a peak of 71,680 give 50.0. A growth of -1 means that the
    // peak could not be reset.
    const double growth = measured ? static_cast<double>(testsupport::peakResidentKib() - base) / 1024.0 : -1;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["rss_growth_mib"] = growth;
    peakMib[smev ? "ours smev" : "ours exclusive"] = growth;
}

void ourSmev(benchmark::State& state) {
    ours(state, true);
}

void ourExclusive(benchmark::State& state) {
    ours(state, false);
}

// The peak here is xmllint's whole resident memory, while our side reports growth over a base, so
// the two figures are not like for like.
void xmllintExclusive(benchmark::State& state) {
    Fixture& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        const auto run = runXmllint({"--exc-c14n", f.document.string()});
        if (run.exitCode != 0) {
            fail("xmllint: " + run.errors);
        }
        peak = std::max(peak, static_cast<double>(run.peakResidentKib) / 1024.0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["peak_rss_mib"] = peak;
    peakMib["xmllint"] = peak;
}

// The iteration count and real time become part of the reported name, as in
// "ourSmev/iterations:3/real_time", which printSummary looks up; change them in both places. Keep
// one unit for all three, as the ratio divides times already converted to it.
BENCHMARK(xmllintExclusive)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourExclusive)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourSmev)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    const double mib = static_cast<double>(fixture().size) / (1024.0 * 1024.0);
    struct Row {
        const char* subject;
        const char* ours;
        const char* oursMemory;
    };
    for (const Row& row :
         {Row{"XML canonical form: exclusive C14N of 10 MB", "ourExclusive/iterations:3/real_time", "ours exclusive"},
          Row{"XML canonical form: SMEV of 10 MB", "ourSmev/iterations:3/real_time", "ours smev"}}) {
        // Empty when a filter left out either benchmark, so the row is skipped: 300 ms against 200
        // ms gives 1.50.
        const auto ratio = reporter.ratio(row.ours, "xmllintExclusive/iterations:3/real_time");
        if (!ratio) {
            continue;
        }
        const double growth = peakMib[row.oursMemory];
        std::printf(
            "%s (%.1f MiB): our time / xmllint --exc-c14n time = %.2f (aim 2.00); our peak grew %.1f MiB (%.1fx the "
            "document), xmllint peaked at %.1f MiB\n",
            row.subject, mib, *ratio, growth, growth / mib, peakMib["xmllint"]);
        char memory[96];
        std::snprintf(memory, sizeof memory, "ours +%.1f MiB (%.1fx), xmllint %.1f MiB", growth, growth / mib,
                      peakMib["xmllint"]);
        korvo::bench::tableRow(row.subject, "xmllint --exc-c14n", *ratio, 2.0, memory);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Both initialisers live until main returns, outlasting every document the benchmarks parse;
    // the signature one, declared second, is destroyed first.
    const xml::XmlGlobalInitializer platforms;
    const xml::XmlSignatureInitializer signatures;
    // Writes the document now, so that its cost falls in no benchmark's time or memory growth.
    fixture();
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
