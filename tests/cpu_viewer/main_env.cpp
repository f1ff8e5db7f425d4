#include "fixture_base.h"

// Every test of this binary sees the fixture copy as the program folder.
static ::testing::Environment* const fixture_env = ::testing::AddGlobalTestEnvironment(new FixtureBase);
