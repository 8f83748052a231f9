// A watcher for the GUI tests that answers modal windows (message boxes,
// dialogs run with exec) from the event loop while the code under test waits
// on them. GUI thread only.
#ifndef TAVRIN_TEST_QT_MODALHANDLER_H
#define TAVRIN_TEST_QT_MODALHANDLER_H

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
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

/** Answers a file dialog as a user does: the path typed into its name field,
 *  then OK. (selectFile leaves that field alone whenever it has the keyboard
 *  focus, which the dialog's activation gives it, and the dialog would then
 *  answer with its folder.) A dialog without the field is cancelled. */
inline void AnswerFileDialog(QFileDialog* dialog, const QString& path)
{
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!name) {
        dialog->reject();
        return;
    }
    name->setText(path);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
}

} // namespace test

#endif // TAVRIN_TEST_QT_MODALHANDLER_H
