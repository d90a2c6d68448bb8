#pragma once
// The main of a benchmark of windows: Qt's screenless platform unless another
// is named, the shared colours of a true-colour screen, then the benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "ui/common/GUIUtilities.h"

inline int RunWindowsBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitSharedColours(24);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
