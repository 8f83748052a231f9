// The start-up window shown while the node starts on its worker thread: a
// fixed picture with the latest init or progress message of the node and of
// a wallet being loaded. Created, painted and deleted on the GUI thread; its
// hub handlers run on node threads and only post to it.
#ifndef TAVRIN_QT_SPLASHSCREEN_H
#define TAVRIN_QT_SPLASHSCREEN_H

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include <mutex>
#include <vector>

class CWallet;
class NetworkStyle;

class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SplashScreen(Qt::WindowFlags f, const NetworkStyle* networkStyle);
    ~SplashScreen();

    /** Shows the progress of `wallet` too; from any thread. */
    void ConnectWallet(CWallet* wallet);

    QString currentMessage() const { return curMessage; }
    QColor currentColor() const { return curColor; }
    int currentAlignment() const { return curAlignment; }

protected:
    void paintEvent(QPaintEvent* event) override;
    /** Asks the node to shut down and keeps the splash on screen. */
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    /** Hides the splash and deletes it on the next pass of the event loop. */
    void slotFinish(QWidget* mainWin);
    void showMessage(const QString& message, int alignment, const QColor& color);

private:
    QPixmap pixmap;
    QString curMessage;
    QColor curColor;
    int curAlignment = 0;

    /** Wallets whose progress this splash shows, with the connections. */
    std::mutex mutexWallets;
    std::vector<CWallet*> connectedWallets;
    std::vector<boost::signals2::connection> vWalletConnections;
    std::vector<boost::signals2::connection> vHubConnections;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
};

#endif // TAVRIN_QT_SPLASHSCREEN_H
