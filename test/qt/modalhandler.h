// A watcher for the GUI tests that answers modal windows (message boxes,
// dialogs run with exec) from the event loop while the code under test waits
// on them. GUI thread only.
#ifndef TAVRIN_TEST_QT_MODALHANDLER_H
#define TAVRIN_TEST_QT_MODALHANDLER_H

#include <QApplication>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace test {

/** Runs f on each modal window that opens while it lives (once per window). */
class ModalHandler
{
public:
    explicit ModalHandler(std::function<void(QWidget*)> f) : fn(f)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w->property("handled").toBool()) return;
            w->setProperty("handled", true);
            fn(w);
        });
        timer.start();
    }

private:
    std::function<void(QWidget*)> fn;
    QTimer timer;
};

} // namespace test

#endif // TAVRIN_TEST_QT_MODALHANDLER_H
