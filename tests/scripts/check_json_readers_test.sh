#!/usr/bin/env bash
# The check that JSON is read by the one parser alone (scripts/check-json-readers.sh), tried on a tree of planted
# files: each file that reads JSON another way must be named, whatever its suffix or the spelling of the call, and the
# files that only mention a parser must not; then the real tree must pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check-json-readers.sh"
tree=$(mktemp -d)
out="$tree/check.out"
trap 'rm -rf "$tree"' EXIT

plant() {
    mkdir -p "$(dirname "$tree/$1")"
    printf '%b' "$2" >"$tree/$1"
}

# Files that read JSON outside the one parser, one way each.
found=(
    mac/native_layer.mm 'void f(const std::string& t) { rapidjson::Document d; d.Parse(t.c_str()); }\n'
    mac/bridge.m 'id f(const char* t) { return json_tokener_parse(t); }\n'
    src/split_call.cpp 'void f(Document& d, const char* t) {\n    d.\n        Parse\n        (t);\n}\n'
    src/comment_between.cc 'void f(Document& d, const char* t) { d.Parse /* fast */ (t); }\n'
    src/template_call.h 'template <class D> void f(D& d, const char* t) { d.template Parse<0>(t); }\n'
    src/joined_by_backslash.cxx '#define READ(d, t) d.Par\\\nse(t)\n'
    src/stream.inl 'inline void f(Document& d, Stream& s) { d.ParseStream(s); }\n'
    src/insitu.ipp 'inline void f(Document& d, char* t) { d.ParseInsitu(t); }\n'
    src/SHOUTING.CPP 'void f(Document& d, const char* t) { d.Parse(t); }\n'
    src/boost_without_include.cpp 'auto f(const char* t) { return boost::json::parse(t); }\n'
    src/boost_split.hpp 'inline auto f(const char* t) { return boost::\n    json::parse(t); }\n'
    src/qt_layer.cpp 'QJsonDocument f(const QByteArray& b) { return QJsonDocument::fromJson(b); }\n'
    src/nlohmann_alias.hxx 'using json = nlohmann::json;\n'
    src/reader_template.h.in 'rapidjson::Reader reader;\n'
    src/c_layer.c 'cJSON* f(const char* t) { return cJSON_Parse(t); }\n'
    tests/json_binding.cpp 'void f(Document& d, const char* t) { d.Parse(t); }\n'
)
# Files that mention a parser without calling one, the one parser itself, and what is no source.
passed=(
    src/clean.cpp '// Parse errors are the binding'"'"'s: json_dto::parse, never nlohmann or boost::json.\n/* d.Parse(t) */\nauto r = json_dto::parse(text);\nint kParseDefaultFlags = 0;\nvoid ParseError();\n'
    libs/shared/src/json/json_binding.cpp 'void f(Document& d, const char* t) { d.Parse(t); }\n'
    bench/json_bench.cpp 'void f(Document& d, const char* t) { d.Parse(t); }\n'
    docs/notes.md 'd.Parse(t) is what the binding calls.\n'
)

git -C "$tree" init -q
for ((i = 0; i < ${#passed[@]}; i += 2)); do
    plant "${passed[i]}" "${passed[i + 1]}"
done
git -C "$tree" add -A
if ! bash "$check" "$tree" >"$out"; then
    echo "FAILED: a tree without another reader did not pass:"
    cat "$out"
    exit 1
fi

for ((i = 0; i < ${#found[@]}; i += 2)); do
    plant "${found[i]}" "${found[i + 1]}"
done
# All but the last planted file are tracked: a new file is read as well.
git -C "$tree" add -A
git -C "$tree" rm -q --cached "${found[${#found[@]} - 2]}"
status=0
bash "$check" "$tree" >"$out" || status=$?
failed=0
for ((i = 0; i < ${#found[@]}; i += 2)); do
    if ! grep -q "^${found[i]}:" "$out"; then
        echo "FAILED: not found: ${found[i]}"
        failed=1
    fi
done
for ((i = 0; i < ${#passed[@]}; i += 2)); do
    if grep -q "^${passed[i]}:" "$out"; then
        echo "FAILED: found where nothing reads JSON: ${passed[i]}"
        failed=1
    fi
done
if [ "$status" -ne 1 ] || [ "$failed" -ne 0 ]; then
    echo "FAILED: the check answered $status with:"
    cat "$out"
    exit 1
fi

bash "$check"
echo "$((${#found[@]} / 2)) passed, 0 failed"
