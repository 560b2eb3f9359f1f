/*
 * Defines the role interfaces' destructors out of line, so their code is generated in this one
 * place.
 */
#include "shared/modules/roles.h"
#include "shared/modules/protocol.h"
#include "shared/modules/token.h"

namespace korvo::plugin::module {

ICrypto::~ICrypto() = default;
IWs::~IWs() = default;
INmh::~INmh() = default;
ISystem::~ISystem() = default;
IProtocol::~IProtocol() = default;
IToken::~IToken() = default;

}  // namespace korvo::plugin::module
