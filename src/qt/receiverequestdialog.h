// The window of one payment request: its URI and fields as rich text and a
// QR code of the URI with the address printed under it (QRImageWidget, which
// offers the image to save, copy and drag). Non-modal; the receive page sets
// it to delete itself when closed. GUI thread only.
#ifndef TAVRIN_QT_RECEIVEREQUESTDIALOG_H
#define TAVRIN_QT_RECEIVEREQUESTDIALOG_H

#include "sendcoinsrecipient.h"

#include <QDialog>
#include <QImage>
#include <QLabel>

class OptionsModel;

namespace Ui {
class ReceiveRequestDialog;
}

QT_BEGIN_NAMESPACE
class QMenu;
QT_END_NAMESPACE

/** Longest URI, in UTF-16 code units, that is put into a QR code. */
static const int MAX_URI_LENGTH = 255;

/** Side of the drawn QR code in pixels; the address goes in the 20 below. */
static const int QR_IMAGE_SIZE = 300;

/** The label holding the QR image, with its context menu and drag. */
class QRImageWidget : public QLabel
{
    Q_OBJECT

public:
    explicit QRImageWidget(QWidget* parent = nullptr);
    /** The shown image, or a null image when none is shown. */
    QImage exportImage();

public Q_SLOTS:
    void saveImage();
    void copyImage();

protected:
    virtual void mousePressEvent(QMouseEvent* event) override;
    virtual void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* contextMenu;

    /** Whether the label shows an image rather than a text. */
    bool hasImage() const;
};

class ReceiveRequestDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveRequestDialog(QWidget* parent = nullptr);
    ~ReceiveRequestDialog();

    void setModel(OptionsModel* model);
    void setInfo(const SendCoinsRecipient& info);

private Q_SLOTS:
    void on_btnCopyURI_clicked();
    void on_btnCopyAddress_clicked();

    void update();

private:
    Ui::ReceiveRequestDialog* ui;
    OptionsModel* model;
    SendCoinsRecipient info;
};

#endif // TAVRIN_QT_RECEIVEREQUESTDIALOG_H
