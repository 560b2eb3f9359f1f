#include "canonical/canonical_stage_reader.h"

#include "xsec/xsec_private_access.h"

#include <xsec/transformers/TXFMBase.hpp>

namespace korvo::plugin::xml::internal {

CanonicalStageReader::CanonicalStageReader(TXFMBase& stage) : stage_(stage) {
    if (auto setup = exclusiveSetup(stage)) {
        exclusive_.emplace(std::move(*setup));
    } else if (auto subset = inclusive11Setup(stage)) {
        inclusive11_.emplace(*subset, [&stage](char* buffer, std::size_t size) {
            return stage.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
        });
    }
}

std::size_t CanonicalStageReader::read(char* buffer, std::size_t size) {
    if (exclusive_) {
        return exclusive_->read(buffer, size);
    }
    if (inclusive11_) {
        return inclusive11_->read(buffer, size);
    }
    return stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
}

}  // namespace korvo::plugin::xml::internal
