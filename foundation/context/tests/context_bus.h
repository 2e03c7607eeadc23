// A bus whose context is the shared context, for tests of channels that use its stores, start
// parameters or window road.
#pragma once

#include "foundation/context/app_context.h"
#include "foundation/tests/bus_test_support.h"

namespace bustest {

using ContextBus = BusWith<AppContext>;

}  // namespace bustest
