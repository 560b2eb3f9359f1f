#include "exclusive_default_namespace.h"

#include "xsec_private_access.h"

#include <xsec/transformers/TXFMBase.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace korvo::plugin::xml::internal {

void ExclusiveDefaultNamespace::filter(const char* bytes, std::size_t size, std::string& out) {
    for (const char* c = bytes; c != bytes + size; ++c) {
        switch (state_) {
            case State::text:
                // Text carries "<" only escaped: a raw one opens a tag, a comment, an instruction or a CDATA section.
                if (*c == '<') {
                    state_ = State::open;
                } else {
                    out += *c;
                }
                break;
            case State::open:
                if (*c == '/') {
                    if (!open_.empty()) {
                        if (open_.back().declared) {
                            defaults_.pop_back();
                        }
                        open_.pop_back();
                    }
                    out += "</";
                    state_ = State::endTag;
                } else if (*c == '?' || *c == '!') {
                    // "<!" opens a comment or a CDATA section: like an instruction, it holds blanks, quotes and ">"
                    // as they come and passes unchanged.
                    out += '<';
                    out += *c;
                    end_ = *c == '?' ? "?>" : "";
                    recent_.clear();
                    state_ = State::verbatim;
                } else {
                    tag_.assign(1, *c);
                    quoted_ = false;
                    state_ = State::startTag;
                }
                break;
            case State::startTag:
                // Attribute values carry '"' only escaped, but may carry a raw '>'.
                if (*c == '>' && !quoted_) {
                    startTag(out);
                    state_ = State::text;
                } else {
                    quoted_ = quoted_ != (*c == '"');
                    tag_ += *c;
                }
                break;
            case State::endTag:
                out += *c;
                state_ = *c == '>' ? State::text : state_;
                break;
            case State::verbatim:
                out += *c;
                if (end_.empty()) {
                    end_ = *c == '-' ? "-->" : *c == '[' ? "]]>" : ">";
                }
                recent_ += *c;
                if (recent_.size() > end_.size()) {
                    recent_.erase(0, 1);
                }
                state_ = recent_ == end_ ? State::text : state_;
                break;
        }
    }
}

// `tag_` holds the name and the attributes of a start tag: name, then ` qname="value"` pieces. Anything after the last
// whole piece passes as it is.
void ExclusiveDefaultNamespace::startTag(std::string& out) {
    const std::string_view tag(tag_);
    const std::size_t nameEnd = std::min(tag.find(' '), tag.size());
    const bool unprefixed = tag.substr(0, nameEnd).find(':') == std::string_view::npos;
    const std::size_t parent = open_.empty() ? 0 : open_.back().reference;
    const std::string& reference = defaults_[parent];
    std::optional<std::string_view> inEffect;
    out += '<';
    out.append(tag.substr(0, nameEnd));
    for (std::size_t at = nameEnd; at < tag.size();) {
        const std::size_t equals = tag.find("=\"", at);
        const std::size_t end = equals == std::string_view::npos ? equals : tag.find('"', equals + 2);
        if (end == std::string_view::npos) {
            out.append(tag.substr(at));
            break;
        }
        const std::string_view name = tag.substr(at + 1, equals - at - 1);
        const std::string_view value = tag.substr(equals + 2, end - equals - 2);
        const std::string_view piece = tag.substr(at, end + 1 - at);
        at = end + 1;
        if (name == "xmlns") {
            if (value.empty() && (!unprefixed || reference.empty() || (inEffect && inEffect->empty()))) {
                continue;
            }
            inEffect = value;
        }
        out.append(piece);
    }
    out += '>';
    if (unprefixed && inEffect) {
        defaults_.emplace_back(*inEffect);
        open_.push_back({defaults_.size() - 1, true});
    } else {
        open_.push_back({parent, false});
    }
}

CanonicalStageReader::CanonicalStageReader(TXFMBase& stage)
    : stage_(stage), filtered_(isExclusiveCanonicalizer(stage)) {}

std::size_t CanonicalStageReader::read(char* buffer, std::size_t size) {
    if (!filtered_) {
        return stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
    }
    // The filter holds a start tag back until it is complete: read on until it gives something or the stage ends.
    while (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
        const unsigned int count =
            stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
        if (count == 0) {
            return 0;
        }
        filter_.filter(buffer, count, pending_);
    }
    const std::size_t count = std::min(size, pending_.size() - offset_);
    std::memcpy(buffer, pending_.data() + offset_, count);
    offset_ += count;
    return count;
}

}  // namespace korvo::plugin::xml::internal
