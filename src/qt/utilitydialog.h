// The help and about dialog and the window shown while the node shuts down.
// GUI thread only.
#ifndef TAVRIN_QT_UTILITYDIALOG_H
#define TAVRIN_QT_UTILITYDIALOG_H

#include <QDialog>
#include <QWidget>

class TAVRINGUI;

namespace Ui {
class HelpMessageDialog;
}

/** The option table ("-help") or the version and licence ("-version", about). */
class HelpMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HelpMessageDialog(QWidget* parent, bool about);
    ~HelpMessageDialog();

    /** Shows the dialog modally; returns when it is closed. */
    void showOrPrint();
    /** Writes the plain text and a line feed to standard output. */
    void printToConsole();

    /** The plain text the dialog shows. */
    const QString& plainText() const { return text; }

private:
    Ui::HelpMessageDialog* ui;
    QString text;

private Q_SLOTS:
    void on_okButton_accepted();
};

/** "TAVRIN Core is shutting down...": the user cannot close it. */
class ShutdownWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ShutdownWindow(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::Widget);
    /** A new window over the main window with its title, centred on it and
     *  shown; owned by the caller. Null without a main window. */
    static QWidget* showShutdownWindow(TAVRINGUI* window);

protected:
    void closeEvent(QCloseEvent* event) override;
};

#endif // TAVRIN_QT_UTILITYDIALOG_H
