/*
 * Drops surplus xmlns="" declarations from canonical bytes while they stream by.
 * CanonicalStageReader pulls chunks from its stage and, for an exclusive canonicaliser, pushes
 * them through a state machine that takes one byte at a time, so a tag may be split between chunks
 * anywhere. The machine's state, the tag being collected and the stack of open elements live on
 * between calls, so one reader serves one stage, read in order from its start.
 */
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
                // Text carries "<" only escaped: a raw one opens a tag or an instruction.
                if (*c == '<') {
                    state_ = State::open;
                } else {
                    out += *c;
                }
                break;
            case State::open:
                if (*c == '/') {
                    // Canonical XML writes an empty element as a start and an end tag, so each pop
                    // meets the push that startTag made.
                    defaults_.pop_back();
                    out += "</";
                    state_ = State::endTag;
                } else if (*c == '?') {
                    out += "<?";
                    // The opening "?" is not recorded, so it cannot count as the closing one as
                    // well.
                    last_ = 0;
                    state_ = State::instruction;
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
                    // Each '"' flips the flag: in a="x>y" the ">" arrives while it is set and
                    // stays in the tag.
                    quoted_ = quoted_ != (*c == '"');
                    tag_ += *c;
                }
                break;
            case State::endTag:
                out += *c;
                state_ = *c == '>' ? State::text : state_;
                break;
            case State::instruction:
                out += *c;
                state_ = last_ == '?' && *c == '>' ? State::text : state_;
                last_ = *c;
                break;
        }
    }
}

// `tag_` holds the name and the attributes of a start tag: name, then ` qname="value"` pieces.
void ExclusiveDefaultNamespace::startTag(std::string& out) {
    if (plain_ != nullptr) {
        // Must come before the views below are taken, since they point into `tag_`.
        plain_->restore(tag_);
    }
    const std::string_view tag(tag_);
    const std::size_t nameEnd = std::min(tag.find(' '), tag.size());
    const bool unprefixed = tag.substr(0, nameEnd).find(':') == std::string_view::npos;
    std::string reference;
    // The innermost unprefixed ancestor decides; prefixed ones hold nothing and are passed over.
    // With none, the reference stays empty, as if no default were declared.
    for (auto open = defaults_.rbegin(); open != defaults_.rend(); ++open) {
        if (*open) {
            reference = **open;
            break;
        }
    }
    std::optional<std::string> inEffect;
    out += '<';
    out.append(tag.substr(0, nameEnd));
    for (std::size_t at = nameEnd; at < tag.size();) {
        // `at` stands on the space before an attribute. For `a xmlns="" b="1"` it is 1, `equals` 7
        // and `end` 9, so the piece is ` xmlns=""` and the next turn starts at 10.
        const std::size_t equals = tag.find("=\"", at);
        const std::size_t end = tag.find('"', equals + 2);
        const std::string_view name = tag.substr(at + 1, equals - at - 1);
        const std::string_view value = tag.substr(equals + 2, end - equals - 2);
        const std::string_view piece = tag.substr(at, end + 1 - at);
        at = end + 1;
        if (name == "xmlns") {
            // In <a xmlns="u"><b xmlns=""><c xmlns=""> the one on b stays, as its reference is
            // "u"; the one on c goes, as its reference is already empty.
            if (value.empty() && (!unprefixed || reference.empty() || (inEffect && inEffect->empty()))) {
                continue;
            }
            inEffect = std::string(value);
        }
        out.append(piece);
    }
    out += '>';
    if (unprefixed && !inEffect) {
        inEffect = reference;
    }
    defaults_.push_back(unprefixed ? inEffect : std::nullopt);
}

// `filter_` points into this object's own `plain_`, so `plain_` must be declared first and the
// reader cannot be copied.
CanonicalStageReader::CanonicalStageReader(TXFMBase& stage)
    : stage_(stage),
      filtered_(isExclusiveCanonicalizer(stage)),
      plain_(filtered_ ? std::optional<PlainXmlnsAttributes>(std::in_place, stage) : std::nullopt),
      filter_(plain_ ? &*plain_ : nullptr) {}

std::size_t CanonicalStageReader::read(char* buffer, std::size_t size) {
    if (!filtered_) {
        return stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
    }
    // The filter holds a start tag back until it is complete: read on until it gives something or the stage ends.
    while (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
        // The caller's buffer first holds the raw bytes; the filter copies what it needs before
        // the result overwrites them.
        const unsigned int count =
            stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
        if (count == 0) {
            return 0;
        }
        filter_.filter(buffer, count, pending_);
    }
    // A released tag can exceed `size`: 10 pending bytes read 4 at a time leave as 4, 4 and 2
    // before the stage is read again.
    const std::size_t count = std::min(size, pending_.size() - offset_);
    std::memcpy(buffer, pending_.data() + offset_, count);
    offset_ += count;
    return count;
}

}  // namespace korvo::plugin::xml::internal
