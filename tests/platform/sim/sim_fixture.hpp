#pragma once

// The simulator fixture is shared with the engine's tests.
#include "support/sim_fixture.hpp"
