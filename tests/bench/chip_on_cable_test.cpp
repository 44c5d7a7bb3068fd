// The whole bench with its chip model: what a programmer sees through each
// directly driven cable.
#include <gtest/gtest.h>

#include "bench/bench.h"
#include "bench_test_util.h"
