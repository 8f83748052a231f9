/*
 * Shows a start-up window with progress messages from the node and its wallets. The constructor
 * paints the fixed picture once into a pixmap, and paintEvent() copies it and draws the current
 * message on top. Messages arrive through signals on whatever thread emits them and are queued to
 * the window's own thread, where showMessage() stores them and asks for a repaint. Wallets are
 * connected as they load, under a mutex shared with the disconnecting code, and the destructor
 * cuts the connections, since the callbacks hold a pointer to this window.
 */
#include "qt/splashscreen.h"

#include "qt/networkstyle.h"

#include "base/clientversion.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

namespace {

/** The picture's size in logical pixels. */
const int SPLASH_WIDTH = 603;
const int SPLASH_HEIGHT = 417;

/** The line under the version. */
const char* const NOTICE_TEXT = QT_TRANSLATE_NOOP("SplashScreen", "A full node of the TAVRIN network.");

// The slot is looked up by name at run time, so its name and argument types must match
// showMessage() exactly; a mismatch compiles and then shows nothing.
void InitMessage(SplashScreen* splash, const std::string& message)
{
    QMetaObject::invokeMethod(splash, "showMessage", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(message)),
                              Q_ARG(int, Qt::AlignBottom | Qt::AlignHCenter), Q_ARG(QColor, QColor(55, 55, 55)));
}

// Nothing is put between title and number: "Load " and 42 give "Load 42%".
void ShowProgress(SplashScreen* splash, const std::string& title, int nProgress)
{
    InitMessage(splash, title + std::to_string(nProgress) + "%");
}

} // namespace

// networkStyle must not be null; it is read only during construction.
SplashScreen::SplashScreen(Qt::WindowFlags f, const NetworkStyle* networkStyle) : QWidget(nullptr, f)
{
    const QString titleText = tr("TAVRIN Core");
    const QString versionText = QString("Version %1").arg(QString::fromStdString(FormatFullVersion()));
    const QString titleAddText = networkStyle->getTitleSuffix();
    const QString font = QApplication::font().toString();

    const qreal devicePixelRatio = qApp->devicePixelRatio();
    const QSize splashSize(static_cast<int>(SPLASH_WIDTH * devicePixelRatio),
                           static_cast<int>(SPLASH_HEIGHT * devicePixelRatio));
    pixmap = QPixmap(splashSize);
    // Must precede the painter. At ratio 2 the pixmap has 1206 x 834 pixels, yet drawing still
    // uses coordinates of 603 x 417.
    pixmap.setDevicePixelRatio(devicePixelRatio);

    QPainter pixPaint(&pixmap);
    pixPaint.setPen(QColor(100, 100, 100));

    QRadialGradient gradient(QPoint(0, 0), splashSize.width() / devicePixelRatio);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, Qt::white);
    pixPaint.fillRect(QRect(QPoint(0, 0), splashSize), gradient);

    const QRect rectLogo(10, 10, 231, 230);
    pixPaint.drawPixmap(rectLogo, networkStyle->getLogoIcon().pixmap(rectLogo.size()));
    const QRect rectVane(100, 280, 175, 80);
    pixPaint.drawPixmap(rectVane, networkStyle->getVaneIcon().pixmap(rectVane.size()));
    const QRect rectQ4m(325, 280, 175, 80);
    pixPaint.drawPixmap(rectQ4m, networkStyle->getQ4mIcon().pixmap(rectQ4m.size()));

    // The title fits in 176 pixels; a longer one shrinks every font alike.
    auto makeFont = [&font](int nPointSize) {
        // Built anew from the application font, so only the size differs between calls.
        QFont f;
        f.fromString(font);
        f.setPointSize(nPointSize);
        return f;
    };
    pixPaint.setFont(makeFont(33));
    const int titleWidth = pixPaint.fontMetrics().horizontalAdvance(titleText);
    // A title 220 pixels wide gives 0.8: the sizes 33, 15 and 10 become 26, 12 and 8, cut to whole
    // points.
    const double fontFactor = titleWidth > 176 ? 176.0 / titleWidth : 1.0;
    pixPaint.setFont(makeFont(static_cast<int>(33 * fontFactor)));
    // Measured again, as the positions below depend on the width really drawn.
    const int titleTextWidth = pixPaint.fontMetrics().horizontalAdvance(titleText);

    const double logicalWidth = pixmap.width() / devicePixelRatio;
    pixPaint.setPen(QColor(23, 73, 126));
    // A title 160 wide starts at 603 - 160 - 150 = 293, and the version at 295.
    const int x0 = static_cast<int>(logicalWidth - titleTextWidth - 150);
    pixPaint.drawText(x0, 50, titleText);

    pixPaint.setFont(makeFont(static_cast<int>(15 * fontFactor)));
    const int versionX = static_cast<int>(logicalWidth - titleTextWidth - 150 + 2);
    // With a title 160 wide the limit is 301: from 295 the version then ends before 596, inside
    // the picture. A longer one is drawn smaller and slightly higher.
    if (pixPaint.fontMetrics().horizontalAdvance(versionText) < titleTextWidth + 141) {
        pixPaint.drawText(versionX, 67, versionText);
    } else {
        pixPaint.setFont(makeFont(static_cast<int>(10 * fontFactor)));
        pixPaint.drawText(versionX, 62, versionText);
    }

    pixPaint.setFont(makeFont(static_cast<int>(10 * fontFactor)));
    pixPaint.drawText(QRect(QPoint(x0, 110), QPoint(pixmap.width() - 151, pixmap.height() - 1)),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, tr(NOTICE_TEXT));

    if (!titleAddText.isEmpty()) {
        QFont boldFont = makeFont(static_cast<int>(10 * fontFactor));
        boldFont.setWeight(QFont::Bold);
        pixPaint.setFont(boldFont);
        const int titleAddTextWidth = pixPaint.fontMetrics().horizontalAdvance(titleAddText);
        // Right-aligned, ending 10 pixels from the edge.
        pixPaint.drawText(static_cast<int>(logicalWidth - titleAddTextWidth - 10), 15, titleAddText);
    }
    pixPaint.end();

    setWindowTitle(titleText + " " + titleAddText);

    const QRect r(QPoint(), QSize(static_cast<int>(pixmap.size().width() / devicePixelRatio),
                                  static_cast<int>(pixmap.size().height() / devicePixelRatio)));
    resize(r.size());
    setFixedSize(r.size());
    // On a 1920 x 1080 screen at the origin this is (959, 539) - (301, 208) = (658, 331).
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - r.center());

    // Comes last, when the picture is complete.
    subscribeToCoreSignals();
}

SplashScreen::~SplashScreen()
{
    unsubscribeFromCoreSignals();
}

// deleteLater() leaves the deletion to the event loop, so the object outlives this call; mainWin
// is not used.
void SplashScreen::slotFinish(QWidget* mainWin)
{
    if (isMinimized()) showNormal();
    hide();
    deleteLater();
}

// Runs directly on the thread that reports the wallet, hence the lock around the lists.
void SplashScreen::ConnectWallet(CWallet* wallet)
{
    std::lock_guard<std::mutex> lock(mutexWallets);
    vWalletConnections.push_back(wallet->ShowProgress.connect(
        [this](const std::string& title, int nProgress) { ShowProgress(this, title, nProgress); }));
    connectedWallets.push_back(wallet);
}

void SplashScreen::subscribeToCoreSignals()
{
    vHubConnections.push_back(
        uiInterface.InitMessage.connect([this](const std::string& message) { InitMessage(this, message); }));
    vHubConnections.push_back(uiInterface.ShowProgress.connect(
        [this](const std::string& title, int nProgress) { ShowProgress(this, title, nProgress); }));
    vHubConnections.push_back(uiInterface.NotifyWalletLoaded.connect([this](CWallet* wallet) { ConnectWallet(wallet); }));
}

void SplashScreen::unsubscribeFromCoreSignals()
{
    // The hub goes first, so that later wallet notices add no connections once the wallet list has
    // been walked.
    for (boost::signals2::connection& conn : vHubConnections) conn.disconnect();
    std::lock_guard<std::mutex> lock(mutexWallets);
    for (boost::signals2::connection& conn : vWalletConnections) conn.disconnect();
}

void SplashScreen::showMessage(const QString& message, int alignment, const QColor& color)
{
    curMessage = message;
    curAlignment = alignment;
    curColor = color;
    // Only schedules a repaint; several messages in quick succession may be painted as one, the
    // latest.
    update();
}

void SplashScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap);
    // Keeps the message 5 pixels off each edge.
    const QRect r = rect().adjusted(5, 5, -5, -5);
    painter.setPen(curColor);
    painter.drawText(r, curAlignment, curMessage);
}

// Closing the window asks the node to shut down, but the event is refused, so the window stays and
// can show further messages.
void SplashScreen::closeEvent(QCloseEvent* event)
{
    StartShutdown();
    event->ignore();
}
