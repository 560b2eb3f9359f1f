#include "stream/signed_skeleton.h"

#include "canonical/canonical_text.h"
#include "dom/id_index.h"
#include "stream/streamed_canonicalizer.h"
#include "stream/streamed_document.h"
#include "xml_document/document_reader.h"

#include <xercesc/sax2/Attributes.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_set>

namespace korvo::plugin::xml::internal {
namespace {

bool isSignature(std::u16string_view uri, std::u16string_view localName) {
    return localName == u"Signature" && uri == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG);
}

// Whether the bytes write markup as ASCII (UTF-8 and the code pages that extend ASCII): the first character, after a
// UTF-8 byte order mark, is "<" in one byte. UTF-16 and UCS-4 write it with zero bytes beside it.
bool asciiMarkup(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    return bytes.size() >= 2 && bytes[0] == '<' && bytes[1] != 0;
}

// The attributes named "URI" in a window of the bytes, as Hints takes them: `URI`, blanks, `=`, blanks, a quoted value.
class HintScan {
public:
    explicit HintScan(SignedSkeleton::Hints& hints) : hints_(hints) {}

    // Looks over the window; how many of its bytes are done with. The rest (at most the bytes of a value cut by the
    // window's end, or the two that may begin "URI") is looked over again with the next window; at the end, all.
    std::size_t over(std::string_view window, bool end) {
        std::size_t at = 0;
        for (;;) {
            const std::size_t found = window.find("URI", at);
            if (found == std::string_view::npos) {
                return end ? window.size() : std::max(at, window.size() - std::min<std::size_t>(window.size(), 2));
            }
            const std::size_t next = attribute(window, found + 3);
            if (next == cut) {
                // A value longer than the look allows is no Id the hints name.
                if (!end && window.size() - found <= maxValue) {
                    return found;
                }
                at = found + 3;
                continue;
            }
            at = next;
        }
    }

private:
    static constexpr std::size_t cut = std::string_view::npos;
    static constexpr std::size_t maxValue = 4096;

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // From just after "URI": where to look on, or `cut` when the window ends first.
    std::size_t attribute(std::string_view window, std::size_t at) {
        while (at < window.size() && blank(window[at])) {
            ++at;
        }
        if (at == window.size()) {
            return cut;
        }
        if (window[at] != '=') {
            return at;
        }
        ++at;
        while (at < window.size() && blank(window[at])) {
            ++at;
        }
        if (at == window.size()) {
            return cut;
        }
        const char quote = window[at];
        if (quote != '"' && quote != '\'') {
            return at;
        }
        const std::size_t close = window.find(quote, at + 1);
        if (close == std::string_view::npos) {
            return cut;
        }
        take(window.substr(at + 1, close - at - 1));
        return close + 1;
    }

    void take(std::string_view value) {
        if (value.empty()) {
            hints_.wholeDocument = true;
            return;
        }
        if (value.front() != '#' || value.size() > maxValue ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F && c != '&'; })) {
            return;
        }
        const std::u16string id(value.begin() + 1, value.end());
        if (std::find(hints_.ids.begin(), hints_.ids.end(), id) == hints_.ids.end()) {
            hints_.ids.push_back(id);
        }
    }

    SignedSkeleton::Hints& hints_;
};

// The canonical form with the ranges of the signatures, the skeleton and the Id values, from one reading; and, given
// Id values of elements outside the signatures, the skeleton with those elements and their SMEV forms, in the same
// reading or in one of their own.
class SignedReading : public DocumentEvents, public CanonicalHandler {
public:
    // What one reading makes.
    struct Plan {
        // The first reading: it counts the Id values and keeps the signatures' ranges.
        bool first = false;
        // The whole document's exclusive canonical form.
        bool canonical = false;
        // The skeleton of the signatures alone; none when null.
        std::string* skeleton = nullptr;
        // The values whose carriers outside the signatures are read, the skeleton with those carriers too, and their
        // forms; none when `wanted` is null.
        const std::vector<std::u16string>* wanted = nullptr;
        std::string* withElements = nullptr;
        std::unordered_map<std::u16string, SignedSkeleton::Element>* elements = nullptr;
        // With the counts of an earlier reading, a form is read only for a value that one element carries; else for
        // the first carrier of each value, and the values met outside the signatures are noted.
        bool countsKnown = false;
        std::unordered_set<std::u16string>* carriedOutside = nullptr;
    };

    SignedReading(SignedSkeleton& document, const Plan& plan)
        : document_(document), plan_(plan), canonical_(document.canonical), out_{plan.skeleton, plan.withElements} {}

    void declaration(XmlDocument::Encoding) override {}

    // Room for the forms: most often the one element read is most of the document.
    void sized(std::uint64_t bytes) override {
        if (plan_.canonical) {
            reserveForm(document_.canonical, bytes);
        }
        if (plan_.wanted != nullptr && plan_.wanted->size() == 1) {
            reserveForm((*plan_.elements)[plan_.wanted->front()].smev, bytes);
        }
    }

    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override {
        if (plan_.first) {
            ids_.count(attributes);
        }
        push(qname, attributes);
        const bool signature = isSignature(uri, localName);
        if (captured_ == 0 && signature) {
            // Its ancestors first, each once, however many signatures they hold.
            writeOpen(skeletonOnly);
            writeOpen(withElements);
            captured_ = depth_;
        } else if (captured_ != 0) {
            writeOpen(skeletonOnly);
            writeOpen(withElements);
        } else if (plan_.wanted != nullptr) {
            startWanted(attributes);
        }
        for (Reading& reading : readings_) {
            reading.form.startElement(uri, localName, attributes);
        }
        if (plan_.canonical) {
            signatureStarts_.push_back(signature);
            canonicalizer_.startElement(uri, qname, attributes);
        } else if (plan_.first && signature) {
            // No canonical form to place it in: counted all the same.
            document_.signatures.push_back({0, 0});
        }
    }

    void endElement(const XMLCh*, const XMLCh* localName, const XMLCh* qname) override {
        for (Reading& reading : readings_) {
            reading.form.endElement(localName);
        }
        while (!readings_.empty() && readings_.back().depth == depth_) {
            readings_.back().element.refused = readings_.back().form.refused();
            readings_.pop_back();
        }
        if (plan_.canonical) {
            canonicalizer_.endElement(qname);
        }
        const Open& open = open_[depth_ - 1];
        for (const std::size_t made : {skeletonOnly, withElements}) {
            if (open.written[made]) {
                std::string& out = *out_[made];
                out += "</";
                appendUtf8(out, qname);
                out += '>';
            }
        }
        if (captured_ == depth_) {
            captured_ = 0;
        }
        --depth_;
    }

    void characters(const XMLCh* text, std::size_t length) override {
        if (captured_ != 0) {
            for (std::string* out : out_) {
                if (out != nullptr) {
                    appendEscaped(*out, text, length, false);
                }
            }
        }
        for (Reading& reading : readings_) {
            reading.form.characters(text, length);
        }
        if (plan_.canonical) {
            canonicalizer_.characters(text, length);
        }
    }

    void processingInstruction(const XMLCh* target, const XMLCh* data) override {
        if (captured_ != 0) {
            for (std::string* out : out_) {
                if (out != nullptr) {
                    *out += "<?";
                    appendUtf8(*out, target);
                    *out += ' ';
                    appendUtf8(*out, data);
                    *out += "?>";
                }
            }
        }
        for (Reading& reading : readings_) {
            reading.form.processingInstruction();
        }
        if (plan_.canonical) {
            canonicalizer_.processingInstruction(target, data);
        }
    }

    // The canonical form's comments (never handed to a stream's readings) keep the handler's own behaviour.
    using CanonicalHandler::comment;
    // A signature may canonicalise its SignedInfo with comments.
    void comment(const XMLCh* text, std::size_t length) override {
        if (captured_ != 0) {
            for (std::string* out : out_) {
                if (out != nullptr) {
                    *out += "<!--";
                    appendUtf8(*out, std::u16string_view(text, length));
                    *out += "-->";
                }
            }
        }
    }

    void startTag(const CanonicalTag& tag) override {
        if (signatureStarts_.back()) {
            ranges_.push_back(document_.signatures.size());
            document_.signatures.push_back({document_.canonical.size(), 0});
        }
        canonical_.startTag(tag);
    }
    void endTag(std::u16string_view qname, bool root) override {
        canonical_.endTag(qname, root);
        if (signatureStarts_.back()) {
            document_.signatures[ranges_.back()].end = document_.canonical.size();
            ranges_.pop_back();
        }
        signatureStarts_.pop_back();
    }
    void text(const XMLCh* text, std::size_t length) override { canonical_.text(text, length); }
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override {
        canonical_.instruction(target, data, position);
    }

    IdIndex::Counts ids() { return ids_.take(); }

private:
    // The two skeletons a reading may make: of the signatures alone, and with the carriers of wanted values.
    static constexpr std::size_t skeletonOnly = 0;
    static constexpr std::size_t withElements = 1;

    // An open element: its qualified name, then the name and value of each attribute, one after the other in `text`
    // (where each ends in `ends`), as they came; written into a skeleton as a start tag only once it is needed there.
    // The levels are kept as the reading goes deeper and used again, so that an element costs a copy of its names.
    struct Open {
        std::u16string text;
        std::vector<std::size_t> ends;
        bool written[2] = {false, false};
    };
    // The SMEV form of a wanted element being read, and the depth of that element.
    struct Reading {
        std::size_t depth;
        SignedSkeleton::Element& element;
        SmevReading form;
    };

    void push(const XMLCh* qname, const xercesc::Attributes& attributes) {
        if (open_.size() == depth_) {
            open_.emplace_back();
        }
        Open& open = open_[depth_++];
        open.text.assign(qname);
        open.ends.assign(1, open.text.size());
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            open.text.append(attributes.getQName(i));
            open.ends.push_back(open.text.size());
            open.text.append(attributes.getValue(i));
            open.ends.push_back(open.text.size());
        }
        open.written[skeletonOnly] = false;
        open.written[withElements] = false;
    }

    // The start tag of every open element into that skeleton, each once, when it is made.
    void writeOpen(std::size_t made) {
        if (out_[made] == nullptr) {
            return;
        }
        std::string& out = *out_[made];
        for (std::size_t level = 0; level < depth_; ++level) {
            Open& open = open_[level];
            if (open.written[made]) {
                continue;
            }
            const std::u16string_view text(open.text);
            out += '<';
            appendUtf8(out, text.substr(0, open.ends.front()));
            for (std::size_t i = 2; i < open.ends.size(); i += 2) {
                appendAttribute(out, text.substr(open.ends[i - 2], open.ends[i - 1] - open.ends[i - 2]),
                                text.substr(open.ends[i - 1], open.ends[i] - open.ends[i - 1]));
            }
            out += '>';
            open.written[made] = true;
        }
    }

    // An element outside the signatures that carries a wanted value goes into the skeleton with its ancestors, and
    // its form is read (see Plan::countsKnown).
    void startWanted(const xercesc::Attributes& attributes) {
        bool carries = false;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            const std::u16string_view value(attributes.getValue(i));
            if (!isIdName(attributes.getQName(i)) ||
                std::find(plan_.wanted->begin(), plan_.wanted->end(), value) == plan_.wanted->end()) {
                continue;
            }
            carries = true;
            if (plan_.carriedOutside != nullptr) {
                plan_.carriedOutside->emplace(value);
            }
            SignedSkeleton::Element& element = (*plan_.elements)[std::u16string(value)];
            bool read = !element.found;
            if (plan_.countsKnown) {
                const auto count = document_.ids.find(std::u16string(value));
                read = read && count != document_.ids.end() && count->second == 1;
            }
            if (read) {
                element.found = true;
                readings_.push_back({depth_, element, SmevReading(element.smev)});
            }
        }
        if (carries) {
            writeOpen(withElements);
        }
    }

    SignedSkeleton& document_;
    const Plan plan_;
    CanonicalBytes canonical_;
    StreamedCanonicalizer canonicalizer_{*this};
    std::string* const out_[2];
    std::vector<Open> open_;
    std::size_t depth_ = 0;
    std::size_t captured_ = 0;  // the depth of the signature being captured; 0 outside any
    std::vector<bool> signatureStarts_;
    std::vector<std::size_t> ranges_;
    IdCounter ids_;
    // Outermost first; a deque, since a form's writer keeps views of its own strings and so must stay where it is.
    std::deque<Reading> readings_;
};

}  // namespace

SignedSkeleton::Hints SignedSkeleton::hintsOf(std::istream& input) {
    Hints hints;
    const std::istream::pos_type start = input.tellg();
    if (start == std::istream::pos_type(-1)) {
        return hints;
    }
    HintScan scan(hints);
    constexpr std::size_t block = 64 * 1024;
    std::string window;
    bool first = true;
    for (;;) {
        const std::size_t kept = window.size();
        window.resize(kept + block);
        input.read(window.data() + kept, static_cast<std::streamsize>(block));
        const auto count = static_cast<std::size_t>(input.gcount());
        window.resize(kept + count);
        if (first) {
            first = false;
            if (!asciiMarkup(window)) {
                break;
            }
            hints.known = true;
            hints.wholeDocument = false;
        }
        const std::size_t done = scan.over(window, count == 0);
        if (count == 0 || input.bad()) {
            break;
        }
        window.erase(0, done);
    }
    if (input.bad()) {
        hints = Hints();
    }
    input.clear();
    input.seekg(start);
    return hints;
}

SignedSkeleton SignedSkeleton::read(std::istream& input, const Hints* hints) {
    SignedSkeleton document;
    const bool known = hints != nullptr && hints->known;
    SignedReading::Plan plan;
    plan.first = true;
    plan.canonical = !known || hints->wholeDocument;
    plan.skeleton = &document.skeleton;
    if (known && !hints->ids.empty()) {
        Aside& aside = document.aside;
        aside.values = hints->ids;
        plan.wanted = &aside.values;
        plan.withElements = &aside.skeleton;
        plan.elements = &aside.elements;
        plan.carriedOutside = &aside.carriedOutside;
    }
    SignedReading reading(document, plan);
    readDocument(input, reading);
    document.ids = reading.ids();
    return document;
}

void SignedSkeleton::readElements(std::istream& input, const std::vector<std::u16string>& values) {
    aside = Aside();
    skeleton.clear();
    elements.clear();
    SignedReading::Plan plan;
    plan.wanted = &values;
    plan.withElements = &skeleton;
    plan.elements = &elements;
    plan.countsKnown = true;
    SignedReading reading(*this, plan);
    readDocument(input, reading);
}

bool SignedSkeleton::takeElements(const std::vector<std::u16string>& values) {
    const auto hinted = [this](const std::u16string& value) {
        return std::find(aside.values.begin(), aside.values.end(), value) != aside.values.end();
    };
    const auto asked = [&values](const std::u16string& value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    // Another value's carrier outside the signatures would stand in the skeleton too.
    if (aside.values.empty() || !std::all_of(values.begin(), values.end(), hinted) ||
        std::any_of(aside.values.begin(), aside.values.end(), [&](const std::u16string& value) {
            return !asked(value) && aside.carriedOutside.count(value) != 0;
        })) {
        return false;
    }
    skeleton = std::move(aside.skeleton);
    elements.clear();
    for (const std::u16string& value : values) {
        // readElements keeps an entry for each value met outside the signatures (and for a value asked alone), with
        // a form only where one element carries the value.
        if (aside.carriedOutside.count(value) == 0 && values.size() != 1) {
            continue;
        }
        Element& element = elements[value];
        const auto count = ids.find(value);
        const auto made = aside.elements.find(value);
        if (count != ids.end() && count->second == 1 && made != aside.elements.end()) {
            element = std::move(made->second);
        }
    }
    aside = Aside();
    return true;
}

CanonicalPieces SignedSkeleton::without(std::size_t signature) const {
    if (canonical.empty()) {
        return {};
    }
    const Range& range = signatures.at(signature);
    const std::string_view all(canonical);
    return {all.substr(0, range.begin), all.substr(range.end)};
}

}  // namespace korvo::plugin::xml::internal
