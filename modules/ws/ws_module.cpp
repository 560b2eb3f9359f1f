#include "ws_module.h"

namespace korvo::plugin::module {

Ws::Ws() = default;

}  // namespace korvo::plugin::module
