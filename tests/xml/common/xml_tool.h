#pragma once

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::xml_test {

// One finished run of libxml2's xmllint, the independent judge of the bytes we write.
struct XmllintRun {
    int exitCode = -1;          // -1 when it did not exit normally within its minute
    std::string output;         // standard output
    std::string errors;         // standard error
    long peakResidentKib = -1;  // the process's peak resident size, -1 when unknown
};

XmllintRun runXmllint(const std::vector<std::string>& args);

// xmllint over the bytes, written to a file of that name in a fresh folder first.
XmllintRun runXmllintOn(const std::string& bytes, const std::vector<std::string>& options);

// xmllint's shell over the bytes (written to a file first), with the commands (one a line) as its standard input: many
// XPath expressions judged by one process.
XmllintRun runXmllintShell(const std::string& bytes, const std::string& commands);

// The nodes each XPath expression selects over the document, as libxml2's XPath (xmllint's shell, one process for
// all, the prefixes bound to the namespaces first) reports them, in its order: an element as "E:" and the value of its
// attribute `key`, the root as "/", a namespace node as its namespace, any other node as its content; {"error"} for an
// expression libxml2 refuses or whose value is no node-set. Each expression must be one line of less than 500 bytes.
std::vector<std::vector<std::string>> xmllintNodes(const std::string& document, const std::string& key,
                                                   const std::vector<std::pair<std::string, std::string>>& namespaces,
                                                   const std::vector<std::string>& expressions);

// Random element trees (three namespaces, the empty one and four prefixes, declared, redeclared and undeclared at
// random, with attributes in them: namespace handling is where canonical forms go wrong), side by side under a root
// that declares nothing, so that each is canonicalised as if it stood alone.
std::string randomNamespaceTrees(std::mt19937& random, int count);

// A document at the bounds of a request: 512 levels, at the deepest 1,024 namespace declarations in scope, most of
// them on the root (every level opens with a comment holding blanks, quotes and ">"; prefixed elements with an
// attribute in another namespace alternate with unprefixed ones that declare and undeclare the default namespace)
// and, before the levels, `siblings` elements in those namespaces.
std::string boundsDocument(int siblings);

// A document of about 200 KB whose names are all long or all short, for the cost of what reads names: a document
// element in the namespace urn:r with 60 attributes (30 in the namespace urn:p) and, below it, 20 elements and then
// elements `<e/>` without a namespace. With `longNames` every name of the attributes and of the 20 elements, prefix
// included, has 1,024 characters, the most a request may hold, and 30,000 elements follow; without, the names have
// 6 or 8 and as many more elements follow as make up the same size.
std::string namesCostDocument(bool longNames);

// Runs the work on a thread of its own and waits for it at most `limit`; its exception comes back here. A work still
// running then is a hang that nothing stops from outside (a host thread spinning for ever): the test process ends
// at once with a message naming `what`, which fails the suite instead of holding it until the run's time-out.
void finishesWithin(std::chrono::milliseconds limit, const std::string& what, const std::function<void()>& work);

}  // namespace korvo::plugin::xml_test
