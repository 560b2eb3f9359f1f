/*
 * Reads the edition under test from the GUI registry on each call.
 */
#include "signing_dialog_fixture.h"

#include "ui/gui_registry.h"

namespace korvo::plugin::signing_test {

// Set once, in whole UTC seconds, so it stands still while tests run.
const ptime dialogNow = boost::posix_time::second_clock::universal_time();

bool secondEdition() {
    return ui::GuiRegistry::instance().isSecondEdition();
}

const DialogEdition& edition() {
    return DialogEdition::of(ui::GuiRegistry::instance().impl->category());
}

}  // namespace korvo::plugin::signing_test
