// The main window: its title and icon, the "E&xit" action, the wallet
// registration calls, the node model, the node's message boxes and the
// shutdown poll. GUI thread only, except the hub handler, which posts to it.
#ifndef TAVRIN_QT_TAVRINGUI_H
#define TAVRIN_QT_TAVRINGUI_H

#include <QMainWindow>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <string>

class ClientModel;
class NetworkStyle;
class Notificator;
class PlatformStyle;
class WalletModel;
class QAction;
class QCloseEvent;

class TAVRINGUI : public QMainWindow
{
    Q_OBJECT

public:
    static const std::string DEFAULT_UIPLATFORM;
    static const QString DEFAULT_WALLET;

    explicit TAVRINGUI(const PlatformStyle* platformStyle, const NetworkStyle* networkStyle, QWidget* parent = nullptr);
    ~TAVRINGUI();

    /** Stores the node model; null detaches it (before the node shuts down). */
    void setClientModel(ClientModel* clientModel);
    ClientModel* getClientModel() const { return clientModel; }

    /** Without a wallet frame these register nothing and answer false. */
    bool addWallet(const QString& name, WalletModel* walletModel);
    bool setCurrentWallet(const QString& name);
    void removeAllWallets();

    QAction* getQuitAction() const { return quitAction; }

Q_SIGNALS:
    /** A payment URI to hand to the payment server. */
    void receivedURI(const QString& uri);

public Q_SLOTS:
    /** Shows a message: a modal box for a modal style (ret receives whether
     *  OK was pressed), else a notification. */
    void message(const QString& title, const QString& message, unsigned int style, bool* ret = nullptr);

private Q_SLOTS:
    /** Brings the window up (with a node model only); hides it when asked
     *  and it is already in front. */
    void showNormalIfMinimized(bool fToggleHidden = false);
    /** Quits the event loop once the node asked to shut down. */
    void detectShutdown();

protected:
    /** With a node model: quits the program, or minimises the window when
     *  the settings ask for minimise-on-close. */
    void closeEvent(QCloseEvent* event) override;

private:
    ClientModel* clientModel = nullptr;
    const PlatformStyle* platformStyle;
    QAction* quitAction = nullptr;
    Notificator* notificator = nullptr;
    boost::signals2::connection connMessageBox;
    boost::signals2::connection connQuestion;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
};

#endif // TAVRIN_QT_TAVRINGUI_H
