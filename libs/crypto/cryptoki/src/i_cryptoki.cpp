/*
 * Defines the defaulted destructor of ICryptoki in one translation unit.
 */
#include "cryptoki/i_cryptoki.h"

namespace korvo::plugin::cryptoki {

ICryptoki::~ICryptoki() = default;

}  // namespace korvo::plugin::cryptoki
