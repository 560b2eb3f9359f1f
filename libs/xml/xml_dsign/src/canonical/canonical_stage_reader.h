#pragma once

#include "canonical/exclusive_canonicalizer.h"

#include <cstddef>
#include <optional>

class TXFMBase;

namespace korvo::plugin::xml::internal {

// Reads the bytes of a transform stage for the stages of our own (the hash and the SMEV transform). Where the stage
// is the library's canonicalisation, in any form (of a Reference or of a SignedInfo), our own canonicaliser writes the
// same node set instead of the library's (see ExclusiveCanonicalizer), whose work grows with the names of every
// element's ancestors. Other stages pass unchanged.
class CanonicalStageReader {
public:
    explicit CanonicalStageReader(TXFMBase& stage);

    // Up to `size` bytes; 0 at the end. Errors of the stage propagate. The bytes are charged to the check's work
    // (CheckWork), but for a SMEV form made of bytes, counted as they were read: a chain's octets count once.
    std::size_t read(char* buffer, std::size_t size);

private:
    TXFMBase& stage_;
    std::optional<ExclusiveCanonicalizer> canonical_;
    bool counted_;
};

}  // namespace korvo::plugin::xml::internal
