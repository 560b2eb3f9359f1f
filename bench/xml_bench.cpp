// XML library: a 10 MB document of Cyrillic records in namespaces parsed; parsed and serialised again; and parsed and
// written in exclusive canonical XML and in the SMEV canonical form; beside libxml2's xmllint on the same file
// (`xmllint --noout`, `xmllint` re-serialising it, `xmllint --exc-c14n`). Prints the time ratios, our peak resident
// growth against the document's size, and xmllint's peaks. Besides, the canonical forms of a document with names of
// 1,024 characters against one of the same size with short names; and a check of signatures read as a stream over
// 5 MB of distinct URI="#..." values against the same document with the attribute named otherwise.
#include "bench_table.h"
#include "timing_reporter.h"
#include "xml_records.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_canonicalization.h"
#include "xml_dsign/xml_dsign.h"
#include "xml_dsign/xml_signature_initializer.h"
#include "xml_dsign/xsec_canon_smev.h"
#include "xml_tool.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/temp_dir.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace xml = korvo::plugin::xml;
using korvo::plugin::xml_test::runXmllint;

constexpr std::size_t kDocument = 10u * 1000 * 1000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "xml_bench: %s\n", what.c_str());
    std::exit(1);
}

void writeDocument(const fs::path& file) {
    if (!korvo::bench::writeRecords(file, kDocument)) {
        fail("cannot write the document");
    }
}

struct Fixture {
    testsupport::TempDir folder;
    fs::path document = folder.path() / "document.xml";
    fs::path output = folder.path() / "output.xml";
    std::size_t size = 0;

    Fixture() {
        writeDocument(document);
        size = fs::file_size(document);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

// What our side does with the parsed document, and what xmllint does to the file for the same.
enum class Work { parse, serialise, exclusive, smev };

const std::map<Work, std::string> workNames = {
    {Work::parse, "parse"}, {Work::serialise, "serialise"}, {Work::exclusive, "exclusive"}, {Work::smev, "smev"}};

void smevForm(const xml::XmlDocument& document, std::ostream& out) {
    xml::XSECCanonSMEV canonicalizer(document);
    unsigned char piece[16 * 1024];
    while (const XMLSize_t count = canonicalizer.outputBuffer(piece, sizeof piece)) {
        out.write(reinterpret_cast<const char*>(piece), static_cast<std::streamsize>(count));
    }
}

// Our side: read the file, parse it and write what the work asks for to a file.
void ours(benchmark::State& state, Work work) {
    Fixture& f = fixture();
    // The heap an earlier benchmark freed goes back first, so that the growth is this one's own.
    ::malloc_trim(0);
    const bool measured = testsupport::resetPeakResident();
    const long base = testsupport::residentKib();
    for (auto _ : state) {
        std::ifstream in(f.document.string(), std::ios::binary);
        xml::XmlDocument document(in);
        if (work == Work::parse) {
            continue;
        }
        std::ofstream out(f.output.string(), std::ios::binary | std::ios::trunc);
        if (work == Work::serialise) {
            const std::string bytes = document.content<std::string>(document.getXmlEncoding());
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        } else if (work == Work::exclusive) {
            xml::canonicalizeXml(document, out, false, true);
        } else {
            smevForm(document, out);
        }
        // A serialised document is as long as its input at least; a canonical form leaves out little of it.
        const std::uintmax_t least = work == Work::serialise ? f.size : f.size * 3 / 4;
        if (!out.flush() || fs::file_size(f.output) < least) {
            fail("the output of " + workNames.at(work) + " is shorter than the input");
        }
    }
    const double growth = measured ? static_cast<double>(testsupport::peakResidentKib() - base) / 1024.0 : -1;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["rss_growth_mib"] = growth;
    peakMib["ours " + workNames.at(work)] = growth;
}

void ourParse(benchmark::State& state) {
    ours(state, Work::parse);
}

void ourParseAndSerialise(benchmark::State& state) {
    ours(state, Work::serialise);
}

void ourExclusive(benchmark::State& state) {
    ours(state, Work::exclusive);
}

void ourSmev(benchmark::State& state) {
    ours(state, Work::smev);
}

void xmllint(benchmark::State& state, Work work) {
    Fixture& f = fixture();
    const std::map<Work, std::vector<std::string>> options = {
        {Work::parse, {"--noout"}}, {Work::serialise, {}}, {Work::exclusive, {"--exc-c14n"}}};
    std::vector<std::string> args = options.at(work);
    args.push_back(f.document.string());
    double peak = 0;
    for (auto _ : state) {
        const auto run = runXmllint(args);
        if (run.exitCode != 0) {
            fail("xmllint: " + run.errors);
        }
        peak = std::max(peak, static_cast<double>(run.peakResidentKib) / 1024.0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
    state.counters["peak_rss_mib"] = peak;
    peakMib["xmllint " + workNames.at(work)] = peak;
}

void xmllintNoout(benchmark::State& state) {
    xmllint(state, Work::parse);
}

void xmllintSerialise(benchmark::State& state) {
    xmllint(state, Work::serialise);
}

void xmllintExclusive(benchmark::State& state) {
    xmllint(state, Work::exclusive);
}

BENCHMARK(xmllintNoout)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourParse)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(xmllintSerialise)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourParseAndSerialise)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(xmllintExclusive)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourExclusive)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ourSmev)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The canonical forms a kind-less signature digests (Reference "" through the default form, Canonical XML 1.0, or
// through exclusive canonicalisation) and Canonical XML 1.1, over a document whose names all have 1,024 characters or
// one of the same size with short names (namesCostDocument): the library's canonicalisers formatted every ancestor's
// attribute names again at each element.
void namesForm(benchmark::State& state, bool longNames, bool inclusive11, bool exclusive) {
    const std::string text = korvo::plugin::xml_test::namesCostDocument(longNames);
    xml::XmlDocument document{boost::string_view(text)};
    for (auto _ : state) {
        std::ostringstream out;
        xml::canonicalizeXml(document, out, inclusive11, exclusive);
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(namesForm, long_c14n10, true, false, false)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(namesForm, short_c14n10, false, false, false)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(namesForm, long_exclusive, true, false, true)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(namesForm, short_exclusive, false, false, true)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(namesForm, long_c14n11, true, true, false)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(namesForm, short_c14n11, false, true, false)->Iterations(5)->UseRealTime();

// Long names against short ones of the same size, our time over our time; aim 3.00.
void printNamesSummary(const korvo::bench::TimingReporter& reporter) {
    const std::pair<const char*, const char*> rows[] = {
        {"kind-less signature's digest (C14N 1.0), names of 1,024 characters", "c14n10"},
        {"kind-less signature's digest (exclusive C14N), names of 1,024 characters", "exclusive"},
        {"C14N 1.1, names of 1,024 characters", "c14n11"},
    };
    for (const auto& [subject, form] : rows) {
        const auto ratio = reporter.ratio(std::string("namesForm/long_") + form + "/iterations:5/real_time",
                                          std::string("namesForm/short_") + form + "/iterations:5/real_time");
        if (ratio) {
            std::printf("%s: long names / short names = %.2f (aim 3.00)\n", subject, *ratio);
            korvo::bench::tableRow(subject, "the same size, short names", *ratio, 3.0, "-");
        }
    }
}

// "verifySignature" of a document read as a stream plans its one reading from the values of the "URI" attributes
// that the scan before the parse met: 5 MB of elements naming distinct values in a URI attribute, against the same
// with the attribute named URX, which names nothing; plain, and with each element carrying an Id of its own, which
// the reading looks up among the values. Each value was once compared with every one before it, and each Id too.
std::string uriValuesDocument(const char* name, bool carriers) {
    std::string text = "<r>";
    char record[64];
    for (int i = 0; text.size() < 5u * 1000 * 1000; ++i) {
        if (carriers) {
            std::snprintf(record, sizeof record, "<e Id=\"b%07d\" %s=\"#a%07d\"/>", i, name, i);
        } else {
            std::snprintf(record, sizeof record, "<e %s=\"#a%07d\"/>", name, i);
        }
        text += record;
    }
    return text + "</r>";
}

void uriValues(benchmark::State& state, const char* name, bool carriers) {
    const std::string text = uriValuesDocument(name, carriers);
    const xml::Verifier verifier;
    for (auto _ : state) {
        std::istringstream input(text);
        benchmark::DoNotOptimize(xml::verifyXmlSignatures(input, verifier).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(uriValues, uri, "URI", false)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(uriValues, control, "URX", false)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(uriValues, uri_ids, "URI", true)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(uriValues, control_ids, "URX", true)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Our time over our time; aim 2.00.
void printUriValuesSummary(const korvo::bench::TimingReporter& reporter) {
    const std::pair<const char*, const char*> rows[] = {
        {"verifySignature read as a stream, 5 MB of distinct URI=\"#...\" values", ""},
        {"verifySignature read as a stream, 5 MB of distinct URI=\"#...\" values, each element an Id", "_ids"},
    };
    for (const auto& [subject, shape] : rows) {
        const auto ratio = reporter.ratio(std::string("uriValues/uri") + shape + "/iterations:5/real_time",
                                          std::string("uriValues/control") + shape + "/iterations:5/real_time");
        if (ratio) {
            std::printf("%s: URI / URX = %.2f (aim 2.00)\n", subject, *ratio);
            korvo::bench::tableRow(subject, "the same, the attribute named URX", *ratio, 2.0, "-");
        }
    }
}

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
    for (const Row& row :
         {Row{"XML library: parse 10 MB", "xmllint --noout", "ourParse/iterations:3/real_time",
              "xmllintNoout/iterations:3/real_time", "ours parse", "xmllint parse"},
          Row{"XML library: parse and serialise 10 MB", "xmllint (re-serialising)",
              "ourParseAndSerialise/iterations:3/real_time", "xmllintSerialise/iterations:3/real_time",
              "ours serialise", "xmllint serialise"},
          Row{"XML library: exclusive C14N of 10 MB", "xmllint --exc-c14n", "ourExclusive/iterations:3/real_time",
              "xmllintExclusive/iterations:3/real_time", "ours exclusive", "xmllint exclusive"},
          Row{"XML library: SMEV canonical form of 10 MB", "xmllint --exc-c14n", "ourSmev/iterations:3/real_time",
              "xmllintExclusive/iterations:3/real_time", "ours smev", "xmllint exclusive"}}) {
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
    const xml::XmlSignatureInitializer signatures;
    fixture();
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    printNamesSummary(reporter);
    printUriValuesSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
