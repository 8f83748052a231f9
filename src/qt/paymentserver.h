// The payment server: payment URIs and payment-request files from the command
// line, from a second instance over a private local socket and from the
// platform's file-open events, held until the main window is ready; then
// fetching, checking and paying payment requests and announcing the
// merchant's acknowledgement. Also the process-wide store of trusted roots.
// Everything here runs on the GUI thread.
#ifndef TAVRIN_QT_PAYMENTSERVER_H
#define TAVRIN_QT_PAYMENTSERVER_H

#include "paymentrequestplus.h"
#include "sendcoinsrecipient.h"

#include "types/amount.h"

#include <QList>
#include <QObject>
#include <QString>

#include <openssl/x509.h>

class CWallet;
class OptionsModel;

class QApplication;
class QByteArray;
class QLocalServer;
class QNetworkAccessManager;
class QNetworkReply;
class QSslError;
class QUrl;

/** Accept header of a request fetch. */
extern const char* BIP71_MIMETYPE_PAYMENTREQUEST;
/** Content type of the payment sent. */
extern const char* BIP71_MIMETYPE_PAYMENT;
/** Accept header of the payment sent. */
extern const char* BIP71_MIMETYPE_PAYMENTACK;

/** The largest payment request, reply body or request file accepted. */
static const qint64 BIP70_MAX_PAYMENTREQUEST_SIZE = 50000;
/** The largest amount of one output and of a request's total, in pellards. */
static const CAmount BIP70_MAX_PAYMENT_AMOUNT = 250000000000000000LL;
/** Every fetch and payment ends after this long without completion. */
static const int PAYMENT_TRANSFER_TIMEOUT_MS = 30000;
/** A hand-over message announcing more text than this is dropped. */
static const quint32 MAX_HANDOVER_TEXT_BYTES = 1024 * 1024;

/** What the bytes of a hand-over connection received so far make. */
enum class HandOverRead {
    NEED_MORE, //!< fewer than the 4 + N bytes of the message
    COMPLETE,  //!< one whole text
    MALFORMED, //!< a null text, an odd length or more than MAX_HANDOVER_TEXT_BYTES
};

/** Reads one hand-over message (length N, big-endian, then N bytes of
 *  big-endian UTF-16) from the start of `data`; the text when COMPLETE. */
HandOverRead ReadHandOverMessage(const QByteArray& data, QString& text);

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    /** Collects the URIs and existing files of the command line for the
     *  hand-over and may select the network from them. */
    static void ipcParseCommandLine(int argc, char* argv[]);
    /** Hands every saved item to a running instance; true when all went over. */
    static bool ipcSendCommandLine();

    /** The private folder holding the hand-over socket ("" when none can be
     *  had safely): created 0700, used only when it is ours and no link. */
    static QString ipcSocketFolder();

    explicit PaymentServer(QObject* parent, bool startLocalServer = true);
    ~PaymentServer();

    /** Makes certStore from the options, or installs the given store. */
    static void LoadRootCAs(X509_STORE* store = nullptr);
    static X509_STORE* getCertStore();

    void setOptionsModel(OptionsModel* optionsModel);

    /** Whether the hand-over socket listens. */
    bool isListening() const;

    static bool readPaymentRequestFromFile(const QString& filename, PaymentRequestPlus& request);
    static bool verifyNetwork(const payments::PaymentDetails& requestDetails);
    static bool verifyExpired(const payments::PaymentDetails& requestDetails);
    static bool verifySize(qint64 requestSize);
    static bool verifyAmount(const CAmount& requestAmount);

Q_SIGNALS:
    void receivedPaymentRequest(SendCoinsRecipient);
    void receivedPaymentACK(const QString& paymentACKMsg);
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    /** Ends the holding phase: handles every saved item, then each at once. */
    void uiReady();
    /** Posts the payment of a paid request that names a payment URL. */
    void fetchPaymentACK(CWallet* wallet, SendCoinsRecipient recipient, QByteArray transaction);
    void handleURIOrFile(const QString& s);

private Q_SLOTS:
    void handleURIConnection();
    void netRequestFinished(QNetworkReply* reply);
    void reportSslErrors(QNetworkReply* reply, const QList<QSslError>& errs);
    void handlePaymentACK(const QString& paymentACKMsg);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    bool processPaymentRequest(const PaymentRequestPlus& request, SendCoinsRecipient& recipient);
    void fetchRequest(const QUrl& url);
    void initNetManager();
    /** Bounds a reply: aborts it once its announced or received body passes
     *  the size limit, and gives it the transfer time-out. */
    void watchReplySize(QNetworkReply* reply);

    bool saveItems;
    QLocalServer* localServer;
    QNetworkAccessManager* netManager;
    OptionsModel* optionsModel;
};

#endif // TAVRIN_QT_PAYMENTSERVER_H
