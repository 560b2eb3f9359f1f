#pragma once

// The module's answers for work that is not built yet; the back ends give the same answer, so it lives in the
// shared library.
#include "shared/modules/not_available.h"
