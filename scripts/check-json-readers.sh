#!/usr/bin/env bash
# Fails when a C++ source of the tree (the product, the stand-ins, the tests, the fuzz targets, the benchmarks) reads
# JSON text with anything but the one parser of shared/json (`json_dto::parse`, `from_json`, `from_stream`): no
# RapidJSON Parse call or reader of its own, no JSON reader of Qt, Boost or another library. That parser keeps nesting
# off the call stack and bounds it, so that no text's shape can end the host; a reader beside it would not.
#
# The one exception is bench/json_bench.cpp: it measures raw RapidJSON as the reference the parser's cost is compared
# with, and nothing it parses comes from outside.
set -euo pipefail
cd "$(dirname "$0")/.."

readers='\b(Parse|ParseStream|ParseInsitu)[[:space:]]*[<(]|\bGenericReader\b|\brapidjson::Reader\b|rapidjson/reader\.h'
readers+='|\bfromJson\b|QJsonDocument::from(BinaryData|RawData)|property_tree/json_parser|\bread_json[[:space:]]*\('
readers+='|boost/json|nlohmann|simdjson|\bJson::(Char)?Reader\b|\bcJSON_Parse|\bjson_tokener_parse|\bjson_loads\b'

status=0
found=$(git grep -nE "$readers" -- '*.cpp' '*.cc' '*.h' '*.hpp' '*.h.in' \
    ':!libs/shared/src/json/json_binding.cpp' ':!bench/json_bench.cpp') || status=$?
# git grep answers 1 when nothing matches; anything else is a failure of the search itself.
[ "$status" -le 1 ] || exit "$status"
if [ -n "$found" ]; then
    echo "JSON read outside the one parser of shared/json (use json_dto::parse or from_json, shared/json/binding.h):"
    echo "$found"
    exit 1
fi
