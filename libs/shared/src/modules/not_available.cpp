/*
 * Raises the notImplemented application error for a named feature, storing the same text through
 * setValue and as the Message_ detail before the throw.
 */
#include "shared/modules/not_available.h"

#include <string>

namespace korvo::plugin::module {

NotAvailableYet::NotAvailableYet()
    : ApplicationException(korvo::plugin::exception::ApplicationErrors::notImplemented) {}

NotAvailableYet::~NotAvailableYet() noexcept = default;

void notAvailableYet(const char* what) {
    const NotAvailableYet e;
    const std::string text = std::string("not available yet: ") + what;
    exception::setValue(e, text);
    e << exception::Message_(text);
    KORVO_THROW(e);
}

}  // namespace korvo::plugin::module
