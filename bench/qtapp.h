// The widgets' application of the GUI benchmarks, offscreen, made once per
// process, with Qt's settings kept in a private temporary folder removed at
// exit. It is never
// destroyed: at exit Qt's own statics, made after it, go first, and a
// QApplication destroyed after them crashes the process.
#ifndef TAVRIN_BENCH_QTAPP_H
#define TAVRIN_BENCH_QTAPP_H

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static char dir[] = "/tmp/tavrin_bench_qt_XXXXXX";
        if (mkdtemp(dir)) {
            setenv("XDG_CONFIG_HOME", dir, 1);
            setenv("XDG_DATA_HOME", dir, 1);
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            });
        }
        QApplication* created = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("TAVRIN");
        QCoreApplication::setApplicationName("TAVRIN-Qt-bench");
        return created;
    }();
    return *app;
}

} // namespace bench

#endif
