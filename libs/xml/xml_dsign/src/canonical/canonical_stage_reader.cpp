/*
 * Chooses at construction whether bytes come from our canonicaliser or the stage itself, and
 * charges what each read yields.
 */
#include "canonical/canonical_stage_reader.h"

#include "canonical/check_work.h"

#include "xml_dsign/smev_transform.h"
#include "xsec/xsec_private_access.h"

#include <xsec/transformers/TXFMBase.hpp>

namespace korvo::plugin::xml::internal {

namespace {

bool smevOfBytes(const TXFMBase& stage) {
    // The cast gives null for other stage types, so their bytes are counted.
    const auto* smev = dynamic_cast<const TXFMSMEV*>(&stage);
    return smev != nullptr && smev->madeOfBytes();
}

}  // namespace

CanonicalStageReader::CanonicalStageReader(TXFMBase& stage) : stage_(stage), counted_(!smevOfBytes(stage)) {
    if (auto setup = canonicalSetup(stage)) {
        canonical_.emplace(std::move(*setup));
    }
}

std::size_t CanonicalStageReader::read(char* buffer, std::size_t size) {
    const std::size_t count =
        canonical_ ? canonical_->read(buffer, size)
                   : stage_.readBytes(reinterpret_cast<XMLByte*>(buffer), static_cast<unsigned int>(size));
    if (counted_) {
        // Charges the bytes obtained, not the size asked for: 10 bytes into a 1024-byte buffer
        // cost 10.
        CheckWork::charge(count);
    }
    return count;
}

}  // namespace korvo::plugin::xml::internal
