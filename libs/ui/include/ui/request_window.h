#pragma once

#include <cstdint>

class QWidget;

namespace korvo::plugin::ui {

// Marks the window of a request's dialog with the request's serial (process::RequestClient::request), so that a prompt
// of the same request (the PIN its signature asks for) opens over it.
void markRequestWindow(QWidget& window, std::uint64_t request);

// The shown window that a dialog of the request has marked; null when the request shows none. Main thread only.
QWidget* requestWindow(std::uint64_t request);

}  // namespace korvo::plugin::ui
