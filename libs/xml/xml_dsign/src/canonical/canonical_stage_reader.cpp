#include "canonical/canonical_stage_reader.h"

#include "xsec/xsec_private_access.h"

#include <xsec/transformers/TXFMBase.hpp>

namespace korvo::plugin::xml::internal {

CanonicalStageReader::CanonicalStageReader(TXFMBase& stage) : stage_(stage) {
    if (auto setup = canonicalSetup(stage)) {
        canonical_.emplace(std::move(*setup));
    }
}

std::size_t CanonicalStageReader::read(char* buffer, std::size_t size) {
    if (canonical_) {
        return canonical_->read(buffer, size);
    }
    return stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
}

}  // namespace korvo::plugin::xml::internal
