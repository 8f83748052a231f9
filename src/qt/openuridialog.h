// The "Open URI" dialog: the user types a payment URI or loads one from a
// file; OK is taken only for a URI that parses. GUI thread only.
#ifndef TAVRIN_QT_OPENURIDIALOG_H
#define TAVRIN_QT_OPENURIDIALOG_H

#include <QDialog>

namespace Ui {
class OpenURIDialog;
}

class OpenURIDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OpenURIDialog(QWidget* parent);
    ~OpenURIDialog();

    QString getURI();

public Q_SLOTS:
    /** Closes accepted only for a URI that parses; else marks the field. */
    void accept() override;

private Q_SLOTS:
    void on_selectFileButton_clicked();

private:
    Ui::OpenURIDialog* ui;
};

#endif // TAVRIN_QT_OPENURIDIALOG_H
