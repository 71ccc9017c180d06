// Benchmarks that are measured beside their limit: each of them and its limit
// run as many short repetitions, which scripts/bench interleaves at random
// (--benchmark_enable_random_interleaving), and the table compares their
// medians. A figure and its limit so see the same machine at the same moments,
// and one busy moment moves neither median.
#pragma once

#include <benchmark/benchmark.h>

namespace qvr::bench {

inline constexpr int PAIRED_REPETITIONS = 15;

// For ->Apply(Paired): the repetitions of a paired figure, 0.05 s each (a
// later ->MinTime changes that).
inline void Paired(benchmark::internal::Benchmark* b) {
    b->Repetitions(PAIRED_REPETITIONS)->MinTime(0.05)->ReportAggregatesOnly(true);
}

}  // namespace qvr::bench
