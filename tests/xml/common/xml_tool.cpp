/*
 * Runs xmllint as a child process to get reference answers about XML, and builds the documents
 * that tests feed to a parser. Input and output pass through files in temporary folders; the XPath
 * helper writes a script for xmllint's interactive shell and turns its printed answers back into
 * node labels. The generators make random namespace trees and documents of chosen depth, namespace
 * count or name length. A separate guard ends the whole process when a piece of work overruns its
 * time.
 */
#include "xml_tool.h"

#include <testsupport/child_process.h>
#include <testsupport/files.h>
#include <testsupport/temp_dir.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace korvo::plugin::xml_test {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;

namespace {

// A random element tree of three namespaces, the empty one and four prefixes, declared, redeclared and undeclared
// at random, with attributes in them: namespace handling is where canonical forms go wrong.
std::string randomElement(std::mt19937& random, int depth, std::map<std::string, std::string> scope) {
    // `scope` is this element's own copy: what it declares reaches its descendants through the
    // recursion but not its siblings.
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::string declarations;
    for (unsigned i = random() % 3; i > 0; --i) {
        const std::string prefix = pick({"", "p", "q", "r"});
        const std::string uri = pick({"urn:a", "urn:b", "urn:c", ""});
        // An empty URI may only undeclare the default namespace, as XML Namespaces 1.0 forbids it
        // for a prefix. The search keeps a prefix from being declared twice in one tag, which
        // would be malformed.
        if ((prefix.empty() || !uri.empty()) &&
            declarations.find(prefix.empty() ? "xmlns=" : "xmlns:" + prefix + "=") == std::string::npos) {
            declarations += (prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"") + uri + "\"";
            scope[prefix] = uri;
        }
    }
    std::vector<std::string> prefixes{""};
    for (const auto& [prefix, uri] : scope) {
        // Only bound prefixes may be used. The empty one is already in the list, so it is skipped
        // here whether or not a default namespace is set.
        if (!prefix.empty() && !uri.empty()) {
            prefixes.push_back(prefix);
        }
    }
    const std::string prefix = pick(prefixes);
    const std::string name = (prefix.empty() ? "" : prefix + ":") + pick({"x", "y", "z"});
    std::string attributes;
    std::set<std::string> used;
    for (unsigned i = random() % 3; i > 0; --i) {
        const std::string attributePrefix = pick(prefixes);
        const std::string local = pick({"k", "m"});
        // Attributes must differ by URI and local name, not just by spelling: with p and q both
        // bound to urn:a, p:k and q:k would clash. An unprefixed attribute is in no namespace, so
        // the default one is not looked up for it.
        if (used.insert((attributePrefix.empty() ? "" : scope[attributePrefix]) + "|" + local).second) {
            attributes += " " + (attributePrefix.empty() ? "" : attributePrefix + ":") + local + "=\"v\"";
        }
    }
    std::string element = "<" + name + declarations + attributes + ">";
    // Depth starts at 0 and elements at depth 3 get no children, so a tree has at most four
    // levels.
    for (unsigned i = depth < 3 ? random() % 4 : 0; i > 0; --i) {
        element += pick({"t", "", " "}) + randomElement(random, depth + 1, scope);
    }
    return element + "</" + name + ">";
}

}  // namespace

XmllintRun runXmllint(const std::vector<std::string>& args) {
    const testsupport::TempDir scratch;
    testsupport::ChildOptions options(scratch.path() / "output");
    options.errorsToOutput = false;
    options.errors = scratch.path() / "errors";
    options.noInput = true;
    testsupport::ChildProcess child;
    XmllintRun run;
    // If the start fails, only the error text is filled in before returning.
    if (const int error = child.start(KORVO_XMLLINT, args, {}, options); error != 0) {
        run.errors = "cannot start " KORVO_XMLLINT ": error " + std::to_string(error);
        return run;
    }
    const auto status = child.wait(std::chrono::minutes(1));
    // Comes before the files are read, so that a run that outlasted the minute is ended first.
    // Such a run has no status and reports -1 for its exit code and memory.
    child.kill();
    run.exitCode = status ? status->exitCode : -1;
    run.peakResidentKib = status ? status->peakResidentKib : -1;
    run.output = testsupport::readFile(scratch.path() / "output");
    run.errors = testsupport::readFile(scratch.path() / "errors");
    return run;
}

XmllintRun runXmllintOn(const std::string& bytes, const std::vector<std::string>& options) {
    const testsupport::TempDir folder;
    const fs::path file = folder.path() / "document.xml";
    testsupport::writeFile(file, bytes);
    std::vector<std::string> args = options;
    args.push_back(file.string());
    return runXmllint(args);
}

// With `sh -c`, the arguments after the command text become $0, $1 and $2; quoting them keeps
// paths with spaces whole. Because of exec, the exit code is xmllint's own. Unlike runXmllint,
// this does not fill in the peak memory.
XmllintRun runXmllintShell(const std::string& bytes, const std::string& commands) {
    const testsupport::TempDir folder;
    const fs::path file = folder.path() / "document.xml";
    const fs::path input = folder.path() / "commands";
    testsupport::writeFile(file, bytes);
    testsupport::writeFile(input, commands);
    testsupport::ChildOptions options(folder.path() / "output");
    options.errorsToOutput = false;
    options.errors = folder.path() / "errors";
    testsupport::ChildProcess child;
    XmllintRun run;
    // The shell only redirects the standard input; xmllint runs in its place.
    const std::vector<std::string> args{"-c", "exec \"$0\" --shell \"$1\" < \"$2\"", KORVO_XMLLINT, file.string(),
                                        input.string()};
    if (const int error = child.start("/bin/sh", args, {}, options); error != 0) {
        run.errors = "cannot start /bin/sh: error " + std::to_string(error);
        return run;
    }
    const auto status = child.wait(std::chrono::minutes(1));
    child.kill();
    run.exitCode = status ? status->exitCode : -1;
    run.output = testsupport::readFile(folder.path() / "output");
    run.errors = testsupport::readFile(folder.path() / "errors");
    return run;
}

// Returns one list per expression, in order. A document node is labelled "/", an element "E:" plus
// the value of its `key` attribute, a namespace node its URI, and other nodes their content. An
// empty node set gives an empty list, while a result that is no node set, or a missing answer,
// gives "error".
std::vector<std::vector<std::string>> xmllintNodes(const std::string& document, const std::string& key,
                                                   const std::vector<std::pair<std::string, std::string>>& namespaces,
                                                   const std::vector<std::string>& expressions) {
    std::string commands;
    for (const auto& [prefix, uri] : namespaces) {
        commands += "setns " + prefix + "=" + uri + "\n";
    }
    for (const std::string& expression : expressions) {
        commands += "xpath " + expression + "\n";
    }
    const XmllintRun run = runXmllintShell(document, commands);
    // One block per command after its prompt; setns answers nothing.
    std::istringstream output(run.output);
    std::vector<std::string> blocks;
    std::string line;
    while (std::getline(output, line)) {
        // Commands are not echoed, so silent ones leave several prompts on one line. With two
        // setns and one xpath, "/ > / > / > Object..." yields two empty blocks and a third with
        // the answer. Text before a prompt still belongs to the previous block.
        for (std::size_t prompt; (prompt = line.find("/ > ")) != std::string::npos;) {
            if (!blocks.empty()) {
                blocks.back() += line.substr(0, prompt);
            }
            blocks.emplace_back();
            line = line.substr(prompt + 4);
        }
        if (!blocks.empty()) {
            blocks.back() += line + "\n";
        }
    }
    std::vector<std::vector<std::string>> answers;
    // Skips the setns blocks. The prompt printed after the last command opens one more block,
    // which the limit on answers leaves out.
    for (std::size_t i = namespaces.size(); i < blocks.size() && answers.size() < expressions.size(); ++i) {
        std::istringstream block(blocks[i]);
        std::vector<std::string> labels;
        bool nodeSet = false;
        std::string kind;
        // `kind` remembers the node being read across lines, since its content is printed below
        // its numbered line.
        while (std::getline(block, line)) {
            if (line.rfind("Object is a Node Set", 0) == 0) {
                nodeSet = true;
            } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                // "12  ELEMENT a", "3  namespace p href=urn:p", "4  default namespace href=urn:d", "1   /"
                std::istringstream entry(line);
                std::string number;
                entry >> number >> kind;
                if (kind == "/") {
                    labels.push_back("/");
                } else if (kind == "namespace" || kind == "default") {
                    labels.push_back(line.substr(line.find("href=") + 5));
                } else if (kind == "ELEMENT") {
                    labels.push_back("E:");  // its key's value comes on a later line
                } else {
                    labels.emplace_back();  // its content comes on a later line
                }
            } else if (kind == "ELEMENT" && line == "    ATTRIBUTE " + key) {
                // The match is exact, including the four spaces. For key k, an "ATTRIBUTE k" line
                // followed by "content=7" turns "E:" into "E:7"; kind then goes back to ELEMENT,
                // so other attributes' content is ignored.
                kind = "ELEMENT key";
            } else if (line.find("content=") != std::string::npos && !labels.empty() &&
                       (kind == "ELEMENT key" || (kind != "ELEMENT" && labels.back().empty()))) {
                labels.back() += line.substr(line.find("content=") + 8);
                kind = kind == "ELEMENT key" ? "ELEMENT" : kind;
            }
        }
        answers.push_back(nodeSet ? labels : std::vector<std::string>{"error"});
    }
    // If the run broke off or never started, the expressions left without a block become "error".
    answers.resize(expressions.size(), {"error"});
    return answers;
}

void finishesWithin(std::chrono::milliseconds limit, const std::string& what, const std::function<void()>& work) {
    auto task = std::make_shared<std::packaged_task<void()>>(work);
    std::future<void> done = task->get_future();
    // The thread is detached because a hung one cannot be joined; the shared pointer keeps the
    // task alive for it.
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "\n%s did not finish within %lld ms: ending the test process\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // Skips destructors and exit handlers, which could block or race with the work still
        // running.
        std::_Exit(EXIT_FAILURE);
    }
    // Rethrows in the caller whatever exception `work` threw.
    done.get();
}

std::string randomNamespaceTrees(std::mt19937& random, int count) {
    std::string text = "<trees>";
    for (int i = 0; i < count; ++i) {
        text += randomElement(random, 0, {});
    }
    return text + "</trees>";
}

std::string boundsDocument(int siblings) {
    // 512 / 3 is 170, which leaves 853 prefixes: 853 + 1 + 170 = 1,024. The root is level 1, so
    // the loop below adds 511 nested elements.
    constexpr int depth = 512;
    // The default namespace declared on the root and on every third level below it count too: at the deepest level
    // exactly 1,024 are in scope, the most a request may hold.
    constexpr int prefixes = 1024 - 1 - depth / 3;
    std::string text = "<r xmlns=\"urn:d\"";
    for (int i = 0; i < prefixes; ++i) {
        text += " xmlns:n" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"";
    }
    text += ">";
    for (int i = 0; i < siblings; ++i) {
        const std::string name = "n" + std::to_string(i % prefixes) + ":s";
        // The factor 7 gives the attribute a different prefix from its element in most cases:
        // sibling 1 is n1:s with n7:k. Siblings past 853 reuse the prefixes.
        text += "<" + name + " n" + std::to_string(i * 7 % prefixes) + ":k=\"1\">т</" + name + ">";
    }
    std::vector<std::string> names;
    for (int level = 2; level <= depth; ++level) {
        text += "<!-- level " + std::to_string(level) + " \"q\" > -->";
        if (level % 3 == 0) {
            names.push_back("e");
            // The default namespace alternates: level 3 sets urn:d, level 6 removes it, level 9
            // sets it again.
            text += level % 2 == 0 ? "<e xmlns=\"\">" : "<e xmlns=\"urn:d\">";
        } else {
            names.push_back("n" + std::to_string(level % prefixes) + ":e");
            text += "<" + names.back() + " n" + std::to_string(level * 7 % prefixes) + ":k=\"v > w\">";
        }
    }
    text += "текст";
    // Closing tags come in reverse order, innermost first.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        text += "</" + *name + ">";
    }
    return text + "</r>";
}

std::string namesCostDocument(bool longNames) {
    // A name of the given length, prefix included, ending in the number.
    const auto name = [longNames](const std::string& prefix, int number) {
        const std::string digits = std::to_string(10000 + number);
        // A short name is one n plus five digits, as in n10000 or p:n10000. A long one is filled
        // with n to 1,024 characters, so long names differ only at their very end. The leading n
        // is needed because an XML name cannot start with a digit.
        const std::size_t length = longNames ? 1024 : prefix.size() + 1 + digits.size();
        return prefix + std::string(length - prefix.size() - digits.size(), 'n') + digits;
    };
    std::string text = "<r:r xmlns:r=\"urn:r\" xmlns:p=\"urn:p\"";
    for (int i = 0; i < 60; ++i) {
        text += " " + name(i < 30 ? "" : "p:", i) + "=\"" + std::to_string(i) + "\"";
    }
    text += ">";
    for (int i = 0; i < 20; ++i) {
        text += "<" + name("", i) + ">x</" + name("", i) + ">";
    }
    std::string elements;
    for (int i = 0; i < 30000; ++i) {
        elements += "<e/>";
    }
    text += elements;
    // The short variant builds the long one once to learn its size; the long variant takes 0,
    // which ends the recursion and skips the padding.
    const std::size_t size = longNames ? 0 : namesCostDocument(true).size();
    // The 6 is the length of the closing tag. Short names save 101,740 characters, so 25,435 extra
    // elements of four characters make both documents equally long, and only the name lengths and
    // element count differ.
    while (text.size() + 6 < size) {
        text += "<e/>";
    }
    return text + "</r:r>";
}

}  // namespace korvo::plugin::xml_test
