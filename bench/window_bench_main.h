// The start of a window benchmark program: the benchmarks named on its command line, run with
// a QApplication on the offscreen platform unless another one is named.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

// Runs the benchmarks, then `after` (if any) while the application is still there: an `after`
// that ends the process keeps it to the end, with the windows a fixture left open.
inline void run_window_benchmarks(int& argc, char** argv, const std::function<void()>& after = {}) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after) after();
}
