// The widgets' application of the GUI benchmarks, offscreen, made once per
// process and shared by every benchmark file. It is never destroyed: at exit
// Qt's own statics, made after it, go first, and a QApplication destroyed
// after them crashes the process. Benchmark threads only.
#ifndef TAVRIN_BENCH_QTAPP_H
#define TAVRIN_BENCH_QTAPP_H

#include <QApplication>

#include <cstdlib>

namespace bench {

inline QApplication& QtApp()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace bench

#endif // TAVRIN_BENCH_QTAPP_H
