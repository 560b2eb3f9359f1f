#include "ui/pin_edition.h"

#include "ui/edition_row.h"

namespace korvo::plugin::ui {

namespace {

// Both editions in one table, a row per field: the main edition's value, then the second's.
PinEdition make(bool second) {
    PinEdition e;
    const EditionRow row(second);
    row(e.size, QSize(515, 225), QSize(500, 315));
    row(e.errorGrowth, 0, 20);
    row(e.errorStyle, "h4Label", "errorLabel");
    row(e.editStyle, "passwordLineEdit", nullptr);
    row(e.editWidth, 490, 0);
    row(e.clearIcon, "clear.png", nullptr);
    row(e.clearGeometry, QRect(455, 0, 26, 26), QRect(374, 17, 24, 24));
    // The main edition offers no remembering while the token is locked.
    row(e.rememberOnlyUnlocked, true, false);
    row(e.contentMargins, QMargins(12, 25, 12, 7), QMargins(24, 14, 24, 8));
    row(e.contentSpacing, 4, 0);
    // The second edition frames the prompt, the error and the field, in that order; the main one lists the prompt,
    // the field and the error, with room before the remember box.
    row(e.framedPassword, false, true);
    row(e.buttonMargins, QMargins(0, 16, 16, 20), QMargins(24, 14, 24, 16));
    row(e.buttonSpacing, 12, 24);
    row(e.windowSpacing, 4, 2);
    return e;
}

}  // namespace

const PinEdition& PinEdition::of(bool second) {
    static const PinEdition main = make(false);
    static const PinEdition other = make(true);
    return second ? other : main;
}

}  // namespace korvo::plugin::ui
