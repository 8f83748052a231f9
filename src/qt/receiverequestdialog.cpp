#include "receiverequestdialog.h"
#include "ui_receiverequestdialog.h"

#include "TAVRINunits.h"
#include "guiutil.h"
#include "optionsmodel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <qrencode.h>

/** White modules around the code on every side. */
static const int QR_QUIET_ZONE = 4;

QRImageWidget::QRImageWidget(QWidget* parent) : QLabel(parent), contextMenu(nullptr)
{
    contextMenu = new QMenu(this);
    QAction* saveImageAction = new QAction(tr("&Save Image..."), this);
    connect(saveImageAction, &QAction::triggered, this, &QRImageWidget::saveImage);
    contextMenu->addAction(saveImageAction);
    QAction* copyImageAction = new QAction(tr("&Copy Image"), this);
    connect(copyImageAction, &QAction::triggered, this, &QRImageWidget::copyImage);
    contextMenu->addAction(copyImageAction);
}

bool QRImageWidget::hasImage() const
{
    return !pixmap(Qt::ReturnByValue).isNull();
}

QImage QRImageWidget::exportImage()
{
    if (!hasImage()) return QImage();
    return pixmap(Qt::ReturnByValue).toImage();
}

void QRImageWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hasImage()) {
        event->accept();
        QMimeData* mimeData = new QMimeData;
        mimeData->setImageData(exportImage());

        QDrag* drag = new QDrag(this);
        drag->setMimeData(mimeData);
        drag->exec(Qt::MoveAction);
    } else {
        QLabel::mousePressEvent(event);
    }
}

void QRImageWidget::saveImage()
{
    if (!hasImage()) return;
    const QString fn = GUIUtil::getSaveFileName(this, tr("Save QR Code"), QString(), tr("PNG Image (*.png)"), nullptr);
    if (fn.isEmpty()) return;
    if (!exportImage().save(fn)) {
        QMessageBox::warning(this, tr("Save QR Code"), tr("The QR code could not be saved to %1.").arg(fn));
    }
}

void QRImageWidget::copyImage()
{
    if (!hasImage()) return;
    QApplication::clipboard()->setImage(exportImage());
}

void QRImageWidget::contextMenuEvent(QContextMenuEvent* event)
{
    if (!hasImage()) return;
    contextMenu->exec(event->globalPos());
}

ReceiveRequestDialog::ReceiveRequestDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::ReceiveRequestDialog),
      model(nullptr)
{
    ui->setupUi(this);

    connect(ui->btnSaveAs, &QPushButton::clicked, ui->lblQRCode, &QRImageWidget::saveImage);
}

ReceiveRequestDialog::~ReceiveRequestDialog()
{
    delete ui;
}

void ReceiveRequestDialog::setModel(OptionsModel* _model)
{
    this->model = _model;

    if (_model) connect(_model, &OptionsModel::displayUnitChanged, this, &ReceiveRequestDialog::update);

    update();
}

void ReceiveRequestDialog::setInfo(const SendCoinsRecipient& _info)
{
    this->info = _info;
    update();
}

void ReceiveRequestDialog::update()
{
    if (!model) return;
    QString target = info.label;
    if (target.isEmpty()) target = info.address;
    setWindowTitle(tr("Request Payment To: %1").arg(target));

    const QString uri = GUIUtil::formatTAVRINURI(info);
    ui->btnSaveAs->setEnabled(false);
    QString html;
    html += "<html><font face='verdana, arial, helvetica, sans-serif'>";
    html += "<b>" + tr("Payment Information:") + "</b><br>";
    html += "<b>" + tr("URI") + "</b>: ";
    html += "<a href=\"" + uri + "\">" + GUIUtil::HtmlEscape(uri) + "</a><br>";
    html += "<b>" + tr("Address") + "</b>: " + GUIUtil::HtmlEscape(info.address) + "<br>";
    if (info.amount)
        html += "<b>" + tr("Amount") + "</b>: " +
                TAVRINUnits::formatHtmlWithUnit(model->getDisplayUnit(), info.amount) + "<br>";
    if (!info.label.isEmpty()) html += "<b>" + tr("Label") + "</b>: " + GUIUtil::HtmlEscape(info.label) + "<br>";
    if (!info.message.isEmpty())
        html += "<b>" + tr("Message") + "</b>: " + GUIUtil::HtmlEscape(info.message) + "<br>";
    ui->outUri->setText(html);

    ui->lblQRCode->setText("");

    if (uri.length() > MAX_URI_LENGTH) {
        ui->lblQRCode->setText(tr("Resulting URI too long, try to reduce the text for label / message."));
        return;
    }

    QRcode* code = QRcode_encodeString(uri.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) {
        ui->lblQRCode->setText(tr("Error encoding URI into QR Code."));
        return;
    }
    const int nSide = code->width + 2 * QR_QUIET_ZONE;
    QImage qrImage(nSide, nSide, QImage::Format_RGB32);
    qrImage.fill(0xffffff);
    const unsigned char* p = code->data;
    for (int y = 0; y < code->width; y++) {
        for (int x = 0; x < code->width; x++) {
            qrImage.setPixel(x + QR_QUIET_ZONE, y + QR_QUIET_ZONE, ((*p & 1) ? 0x0 : 0xffffff));
            p++;
        }
    }
    QRcode_free(code);

    QImage qrAddrImage(QR_IMAGE_SIZE, QR_IMAGE_SIZE + 20, QImage::Format_RGB32);
    qrAddrImage.fill(0xffffff);
    QPainter painter(&qrAddrImage);
    painter.drawImage(QRect(0, 0, QR_IMAGE_SIZE, QR_IMAGE_SIZE),
                      qrImage.scaled(QR_IMAGE_SIZE, QR_IMAGE_SIZE, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    QFont font = GUIUtil::fixedPitchFont();
    font.setPixelSize(12);
    painter.setFont(font);
    QRect paddedRect = qrAddrImage.rect();
    paddedRect.setHeight(QR_IMAGE_SIZE + 12);
    painter.drawText(paddedRect, Qt::AlignBottom | Qt::AlignCenter, info.address);
    painter.end();

    ui->lblQRCode->setPixmap(QPixmap::fromImage(qrAddrImage));
    ui->btnSaveAs->setEnabled(true);
}

void ReceiveRequestDialog::on_btnCopyURI_clicked()
{
    GUIUtil::setClipboard(GUIUtil::formatTAVRINURI(info));
}

void ReceiveRequestDialog::on_btnCopyAddress_clicked()
{
    GUIUtil::setClipboard(info.address);
}
