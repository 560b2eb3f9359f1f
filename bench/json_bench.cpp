// Message parse and write through the binding layer beside hand-written RapidJSON code doing the same work.

#include "shared/message.h"
#include "shared/version.h"

#include "bench_table.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using korvo::plugin::format::Message;
namespace json_dto = korvo::plugin::json_dto;

// A reply of about `size` bytes, most of it base64 method data, as the transport carries large documents.
Message makeMessage(std::size_t size) {
    Message m;
    m.id = "4b1f0c9e-6f0a-4a8e-9d0e-1c2b3a4d5e6f";
    m.node = "extension";
    m.code = "0";
    m.module = {"crypto", korvo::plugin::constant::version};
    m.method.type = "signature";
    m.meta.format = {"message", "1.0.0.0", "", ""};
    m.meta.protocol = {"ws", "1.0.0.0", "protocol", "websocket transport"};
    m.meta.content = {"application/json", "utf8", "base64"};
    m.meta.routes = {{"extension", "13.12.2026, 19:00:00"}, {"plugin", "13.12.2026, 19:00:01"}};
    m.meta.userAgent = R"({"user":"user","pc":"pc","process":"1234"})";
    m.meta.profile = {{"visualization", "false"}, {"verify", "true"}};
    m.meta.data = {{"messageLog", ""}};
    // Measured while method.data and method.result are still empty, so it covers the keys,
    // punctuation and every other value. Filling either field earlier would count it twice in the
    // payload sum below.
    const std::size_t fixed = json_dto::to_json(m).size();
    // The comparison comes first because the subtraction is unsigned and would wrap for a size
    // below fixed + 16; such a size gets 16 characters instead. Otherwise the text ends one byte
    // over size: result, set last, has 13 characters but takes 17 once its four quotes are
    // escaped, so size 1024 gives 1024 - 16 + 17 = 1025 bytes.
    const std::size_t payload = size > fixed + 16 ? size - fixed - 16 : 16;
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    m.method.data.reserve(payload);
    for (std::size_t i = 0; i < payload; ++i) {
        // 7 and 64 share no factor, so each block of 64 characters uses the whole alphabet once,
        // and i / 64 shifts the next block by one: i = 0, 1, 2 give A, H, O, and i = 64 gives B.
        // The payload is the same on each call, which the comparison in main relies on, and none
        // of its characters needs a JSON escape.
        m.method.data.push_back(alphabet[(i * 7 + i / 64) % 64]);
    }
    m.method.result = "{\"ok\":\"true\"}";
    return m;
}

// Hand-written reading with raw RapidJSON: the same fields and type checks, without error texts.
void rawString(const rapidjson::Value& object, const char* key, std::string& out) {
    // A missing key or a value of another type leaves out as it was, so a fresh Message keeps its
    // default there. The explicit length keeps a string whole even if it holds an escaped NUL.
    const auto it = object.FindMember(key);
    if (it != object.MemberEnd() && it->value.IsString()) {
        out.assign(it->value.GetString(), it->value.GetStringLength());
    }
}

void rawFormat(const rapidjson::Value& object, const char* key, korvo::plugin::format::Format& f) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsObject()) {
        return;
    }
    rawString(it->value, "type", f.type);
    rawString(it->value, "version", f.version);
    rawString(it->value, "category", f.category);
    rawString(it->value, "description", f.description);
}

void rawMap(const rapidjson::Value& object, const char* key, std::map<std::string, std::string>& out) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsObject()) {
        return;
    }
    for (const auto& member : it->value.GetObject()) {
        if (member.value.IsString()) {
            // emplace keeps the first value when a key occurs twice; values that are not strings
            // are skipped and the rest of the object is still read.
            out.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                        std::string(member.value.GetString(), member.value.GetStringLength()));
        }
    }
}

// The reference: raw RapidJSON on our own texts, the one parse outside shared/json (scripts/check-json-readers.sh).
Message rawRead(const std::string& text) {
    rapidjson::Document d;
    // Parses a copy rather than in place, so the cached text can be read again on the next
    // iteration. The strings belong to d, and rawString copies them out, which lets m outlive it.
    d.Parse(text.c_str());
    Message m;
    if (d.HasParseError() || !d.IsObject()) {
        // Bad input gives a default Message rather than an error; main notices it because that
        // does not equal the message it built.
        return m;
    }
    rawString(d, "id", m.id);
    if (auto it = d.FindMember("module"); it != d.MemberEnd() && it->value.IsObject()) {
        rawString(it->value, "type", m.module.type);
        rawString(it->value, "version", m.module.version);
    }
    if (auto it = d.FindMember("method"); it != d.MemberEnd() && it->value.IsObject()) {
        rawString(it->value, "type", m.method.type);
        rawString(it->value, "data", m.method.data);
        rawString(it->value, "result", m.method.result);
    }
    rawString(d, "error", m.error);
    rawString(d, "code", m.code);
    rawString(d, "errorMessage", m.errorMessage);
    rawString(d, "node", m.node);
    rawString(d, "mode", m.mode);
    if (auto it = d.FindMember("meta"); it != d.MemberEnd() && it->value.IsObject()) {
        const auto& meta = it->value;
        rawFormat(meta, "format", m.meta.format);
        rawString(meta, "id", m.meta.id);
        rawFormat(meta, "protocol", m.meta.protocol);
        if (auto c = meta.FindMember("content"); c != meta.MemberEnd() && c->value.IsObject()) {
            rawString(c->value, "type", m.meta.content.type);
            rawString(c->value, "charset", m.meta.content.charset);
            rawString(c->value, "transferEncoding", m.meta.content.transferEncoding);
        }
        if (auto r = meta.FindMember("routes"); r != meta.MemberEnd() && r->value.IsArray()) {
            for (const auto& route : r->value.GetArray()) {
                // Made afresh for each element, so an element that is not an object is still
                // inserted, as a hop with default fields.
                Message::Meta::Route hop;
                if (route.IsObject()) {
                    rawString(route, "node", hop.node);
                    rawString(route, "time", hop.time);
                }
                m.meta.routes.insert(std::move(hop));
            }
        }
        rawMap(meta, "profile", m.meta.profile);
        rawMap(meta, "data", m.meta.data);
        rawString(meta, "userAgent", m.meta.userAgent);
        rawString(meta, "chunk", m.meta.chunk);
        rawString(meta, "chunks", m.meta.chunks);
    }
    return m;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The key is read up to its NUL, while the value goes with its length and may contain one. Quotes
// and control characters are escaped by the writer.
void rawPair(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void rawFormat(Writer& w, const char* key, const korvo::plugin::format::Format& f) {
    w.Key(key);
    w.StartObject();
    rawPair(w, "type", f.type);
    rawPair(w, "version", f.version);
    rawPair(w, "category", f.category);
    rawPair(w, "description", f.description);
    w.EndObject();
}

// The order of members is part of the result: main compares this text byte for byte with
// to_json's, so a field added, dropped or moved here has to match the binding. Empty strings are
// written too, not left out.
std::string rawWrite(const Message& m) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    rawPair(w, "id", m.id);
    w.Key("module");
    w.StartObject();
    rawPair(w, "type", m.module.type);
    rawPair(w, "version", m.module.version);
    w.EndObject();
    w.Key("method");
    w.StartObject();
    rawPair(w, "type", m.method.type);
    rawPair(w, "data", m.method.data);
    rawPair(w, "result", m.method.result);
    w.EndObject();
    rawPair(w, "error", m.error);
    rawPair(w, "code", m.code);
    rawPair(w, "errorMessage", m.errorMessage);
    rawPair(w, "node", m.node);
    rawPair(w, "mode", m.mode);
    w.Key("meta");
    w.StartObject();
    rawFormat(w, "format", m.meta.format);
    rawPair(w, "id", m.meta.id);
    rawFormat(w, "protocol", m.meta.protocol);
    w.Key("content");
    w.StartObject();
    rawPair(w, "type", m.meta.content.type);
    rawPair(w, "charset", m.meta.content.charset);
    rawPair(w, "transferEncoding", m.meta.content.transferEncoding);
    w.EndObject();
    w.Key("routes");
    w.StartArray();
    for (const auto& hop : m.meta.routes) {
        w.StartObject();
        rawPair(w, "node", hop.node);
        rawPair(w, "time", hop.time);
        w.EndObject();
    }
    w.EndArray();
    for (const auto* map : {&m.meta.profile, &m.meta.data}) {
        // Both maps have the same type, so the address tells which name to write; profile comes
        // before data.
        w.Key(map == &m.meta.profile ? "profile" : "data");
        w.StartObject();
        for (const auto& [key, value] : *map) {
            rawPair(w, key.c_str(), value);
        }
        w.EndObject();
    }
    rawPair(w, "userAgent", m.meta.userAgent);
    rawPair(w, "chunk", m.meta.chunk);
    rawPair(w, "chunks", m.meta.chunks);
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Builds the text for a size once and keeps it for the life of the process. The returned reference
// stays valid as other sizes are added, since std::map does not move its elements. The key is the
// size asked for, not the length of the text.
const std::string& text(std::size_t size) {
    static std::map<std::size_t, std::string> texts;
    auto it = texts.find(size);
    if (it == texts.end()) {
        it = texts.emplace(size, json_dto::to_json(makeMessage(size))).first;
    }
    return it->second;
}

// bytes is the length for one iteration, and the total is reported. Call it after the timed loop,
// when the iteration count is final.
void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseRaw(benchmark::State& state) {
    const std::string& json = text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The Message is destroyed within the iteration, so the time includes freeing it as well
        // as parsing.
        benchmark::DoNotOptimize(rawRead(json));
    }
    setBytes(state, json.size());
}

void BM_ParseBinding(benchmark::State& state) {
    const std::string& json = text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(json_dto::from_json<Message>(json));
    }
    setBytes(state, json.size());
}

void BM_WriteRaw(benchmark::State& state) {
    const Message m = makeMessage(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = rawWrite(m);
        // The same m is written each time, so the last length holds for every iteration.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, bytes);
}

void BM_WriteBinding(benchmark::State& state) {
    const Message m = makeMessage(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = json_dto::to_json(m);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, bytes);
}

// Shared by the registrations, the check in main and printRatios, so a size added here reaches all
// three: 1024, 1048576 and 10485760 bytes.
constexpr int64_t sizes[] = {1 << 10, 1 << 20, 10 << 20};

void applySizes(benchmark::internal::Benchmark* b) {
    for (const auto size : sizes) {
        b->Arg(size);
    }
}

// The reported names come from these function names and the argument, such as BM_ParseRaw/1024.
// printRatios builds the same strings to look results up, so rename in both places.
BENCHMARK(BM_ParseRaw)->Apply(applySizes);
BENCHMARK(BM_ParseBinding)->Apply(applySizes);
BENCHMARK(BM_WriteRaw)->Apply(applySizes);
BENCHMARK(BM_WriteBinding)->Apply(applySizes);

// The binding's time over raw RapidJSON's for each operation and size.
void printRatios(const korvo::bench::TimingReporter& reporter) {
    std::printf("\nbinding / raw RapidJSON (time ratio):\n");
    for (const char* op : {"Parse", "Write"}) {
        for (const auto size : sizes) {
            const std::string suffix = "/" + std::to_string(size);
            // The binding's name goes first and raw's second, as in the heading, so above 1 the
            // binding is slower. Without a ratio for the pair, the line and the table row are left
            // out.
            if (const auto ratio = reporter.ratio(std::string("BM_") + op + "Binding" + suffix,
                                                  std::string("BM_") + op + "Raw" + suffix)) {
                std::printf("  %s %9lld bytes: %.2f\n", op, static_cast<long long>(size), *ratio);
                korvo::bench::tableRow(std::string("JSON message ") + (op[0] == 'P' ? "parse " : "write ") +
                                           std::to_string(size) + " bytes",
                                       "raw RapidJSON", *ratio, 0);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken the flags it knows out of argv, so whatever remains is an
    // error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // a round trip through both paths must agree before their times mean anything
    for (const auto size : sizes) {
        const Message m = makeMessage(static_cast<std::size_t>(size));
        // Two checks: both writers give identical text, and rawRead turns the binding's text back
        // into an equal message. Passing also leaves text() filled for every size before the
        // benchmarks start.
        if (rawWrite(m) != json_dto::to_json(m) || !(rawRead(text(static_cast<std::size_t>(size))) == m)) {
            std::fprintf(stderr, "raw and binding paths disagree at %lld bytes\n", static_cast<long long>(size));
            return 1;
        }
    }
    // Kept as a local because printRatios asks it for the results after the run has passed through
    // it.
    korvo::bench::TimingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
