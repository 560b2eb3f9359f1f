#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace korvo::plugin::ui {

// What differs between the two editions' PIN dialogs: sizes, margins, style names and how the password rows stand.
struct PinEdition {
    QSize size;
    int errorGrowth = 0;  // added to the height while an error shows
    const char* errorStyle = nullptr;
    const char* editStyle = nullptr;  // none: unstyled until an error-free layout styles it
    int editWidth = 0;                // 0: the layout's
    const char* clearIcon = nullptr;
    QRect clearGeometry;
    bool rememberOnlyUnlocked = false;
    QMargins contentMargins;
    int contentSpacing = 0;
    bool framedPassword = false;
    QMargins buttonMargins;
    int buttonSpacing = 0;
    int windowSpacing = 0;

    static const PinEdition& of(bool second);
};

}  // namespace korvo::plugin::ui
