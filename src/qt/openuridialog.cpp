/*
 * Collects a payment URI, typed or read from a file, and lets the dialog close as accepted only
 * when it parses. The caller then reads the text with getURI.
 */
#include "openuridialog.h"
#include "ui_openuridialog.h"

#include "guiutil.h"
#include "paymentserver.h"
#include "sendcoinsrecipient.h"

#include <QDebug>
#include <QFile>

OpenURIDialog::OpenURIDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::OpenURIDialog)
{
    ui->setupUi(this);
    ui->uriEdit->setPlaceholderText("TAVRIN:");
}

OpenURIDialog::~OpenURIDialog()
{
    delete ui;
}

QString OpenURIDialog::getURI()
{
    return ui->uriEdit->text();
}

void OpenURIDialog::accept()
{
    // Only receives the parse result, which is dropped; the check is all that counts here.
    SendCoinsRecipient rcp;
    if (GUIUtil::parseTAVRINURI(getURI(), &rcp)) {
        QDialog::accept();
    } else {
        ui->uriEdit->setValid(false);
    }
}

void OpenURIDialog::on_selectFileButton_clicked()
{
    const QString filename =
        GUIUtil::getOpenFileName(this, tr("Select payment request file to open"), "", "", nullptr);
    if (filename.isEmpty()) return;

    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << QString("OpenURIDialog::%1: Failed to open %2").arg(__func__).arg(filename);
        return;
    }
    // A URI is short; more than a request file may hold is never one.
    const QByteArray data = file.read(BIP70_MAX_PAYMENTREQUEST_SIZE);
    // Text ends at the first zero byte, if there is one: "abc", a zero byte and "xyz" give "abc".
    const int nEnd = data.indexOf('\0');
    ui->uriEdit->setText(QString::fromUtf8(nEnd < 0 ? data : data.left(nEnd)));
}
