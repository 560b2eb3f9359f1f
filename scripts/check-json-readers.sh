#!/usr/bin/env bash
# Fails when a source of the tree (the product, the stand-ins, the tests, the fuzz targets, the benchmarks) reads JSON
# text with anything but the one parser of shared/json (`json_dto::parse`, `from_json`, `from_stream`): no RapidJSON
# Parse call or reader of its own, no JSON reader of Qt, Boost or another library. That parser keeps nesting off the
# call stack and bounds it, so that no text's shape can end the host; a reader beside it would not.
#
# Every source a compiler may be given or may include is read, whatever the case of its suffix: C, C++, Objective-C
# and Objective-C++ (a macOS layer), inline and template bodies, configured templates (`.in`), tracked or new. Lines
# joined by a backslash are read joined and comments are left out, as the compiler reads them, so that neither a call
# split across lines nor a comment between its words hides it, and a comment that names a parser is no call.
#
# The one exception is bench/json_bench.cpp: it measures raw RapidJSON as the reference the parser's cost is compared
# with, and nothing it parses comes from outside.
#
# Usage: check-json-readers.sh [TREE]   TREE: a git work tree, this script's own by default.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

sources=()
for suffix in c cc cp cpp cxx c++ m mm h hh hp hpp hxx h++ inc inl ipp tcc tpp txx in; do
    sources+=(":(icase)*.$suffix")
done
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard --deduplicate -- "${sources[@]}" \
    ':!libs/shared/src/json/json_binding.cpp' ':!bench/json_bench.cpp')

# Prints "file:line: what" for each reader found.
read -r -d '' scan <<'PERL' || true
use strict;
use warnings;

my $readers = qr{
    \b(?:Parse|ParseStream|ParseInsitu)\b
  | \bGenericReader\b | \brapidjson\s*::\s*Reader\b | rapidjson/reader\.h
  | \bfromJson\b | \bQJsonDocument\s*::\s*from(?:BinaryData|RawData)\b
  | \bboost\s*::\s*json\b | boost/json | \bproperty_tree\s*/\s*json_parser | \bread_json\b
  | \bnlohmann\b | \bsimdjson\b | \bJson\s*::\s*(?:Char)?Reader\b
  | \bcJSON_Parse | \bjson_tokener_parse | \bjson_loads\b
}x;

for my $file (@ARGV) {
    open(my $in, '<', $file) or next;
    my $text = do { local $/; <$in> };
    close $in;
    # A line joined to the next by a backslash: the line breaks move to the end of the joined line.
    $text =~ s{^((?:[^\n]*\\\r?\n)+[^\n]*)}{my $l = $1; my $n = ($l =~ s/\\\r?\n//g); $l . ("\n" x $n)}gme;
    # Comments become a blank, or their line breaks; literals stay as they are.
    $text =~ s{(R"([^()\\\s]{0,16})\(.*?\)\2"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|//[^\n]*|/\*.*?\*/}
              {defined $1 ? $1 : ($& =~ tr/\n//) ? "\n" x ($& =~ tr/\n//) : " "}gse;
    while ($text =~ /$readers/g) {
        my $line = 1 + (substr($text, 0, $-[0]) =~ tr/\n//);
        print "$file:$line: $&\n";
    }
}
PERL

found=$(perl -e "$scan" -- "${files[@]}")
if [ -n "$found" ]; then
    echo "JSON read outside the one parser of shared/json (use json_dto::parse or from_json, shared/json/binding.h):"
    echo "$found"
    exit 1
fi
