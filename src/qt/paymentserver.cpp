/*
 * Turns payment URIs and payment request files into recipients for the user interface. Items come
 * from the command line, another instance's socket or a file-open event, and meet in
 * handleURIOrFile, which holds them until uiReady. Fetched requests return through
 * netRequestFinished and, like files, end in processPaymentRequest, which checks network, expiry
 * and amounts and looks up the merchant. fetchPaymentACK posts the finished payment, and its
 * answer takes the same return path. setOptionsModel has to precede uiReady, and LoadRootCAs has
 * to run before any merchant can be authenticated.
 */
#include "paymentserver.h"

#include "TAVRINunits.h"
#include "guiutil.h"
#include "optionsmodel.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/policy.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"
#include "wallet/wallet.h"

#include <openssl/x509_vfy.h>

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// These names go out in the Accept and Content-Type headers. The kind of an answer is told from
// the marker on its request, not from the type the server states.
const char* BIP71_MIMETYPE_PAYMENT = "application/TAVRIN-payment";
const char* BIP71_MIMETYPE_PAYMENTACK = "application/TAVRIN-paymentack";
const char* BIP71_MIMETYPE_PAYMENTREQUEST = "application/TAVRIN-paymentrequest";

namespace {

// Bounds both the connecting and the wait for the written bytes to leave.
const int TAVRIN_IPC_CONNECT_TIMEOUT = 1000; // milliseconds
const int TAVRIN_IPC_READ_TIMEOUT = 30000;   // milliseconds
/** The prefix of a payment URI, in any case. */
const QString TAVRIN_IPC_PREFIX("TAVRIN:");
/** The outgoing request's marker of the kind of answer it gets; never sent. */
const char* BIP70_MESSAGE_PAYMENTACK = "PaymentACK";
const char* BIP70_MESSAGE_PAYMENTREQUEST = "PaymentRequest";

/** Reply property: the size that made the reply be aborted as too large. */
const char* REPLY_TOO_LARGE = "tavrinTooLarge";
/** A Unix socket path holds at most this many bytes before its terminator. */
const int MAX_SOCKET_PATH = 107;

struct X509StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
// Owns the trusted roots for the whole process. Replacing the store frees the old one, so a
// pointer from getCertStore is stale after the next LoadRootCAs.
std::unique_ptr<X509_STORE, X509StoreFree> certStore;

/** Items of the command line, and of early arrivals, held until uiReady. */
QList<QString> savedPaymentRequests;

// Sender and receiver work out this name separately, and it has to come out the same in both.
// Hence the fixed seed 0: one that varied between processes would keep them from finding each
// other.
QString ipcServerName()
{
    const QString ddir(GUIUtil::boostPathToQString(GetDataDir(true)));
    return QString("TAVRINQt") + QString::number(qHash(ddir, 0));
}

/** The hand-over socket's full path; empty when no safe folder can be had. */
QString ipcServerPath()
{
    const QString folder = PaymentServer::ipcSocketFolder();
    if (folder.isEmpty()) return QString();
    return folder + "/" + ipcServerName();
}

/** Makes (0700) or takes a folder only when it is a real folder of ours,
 *  tightening a wider mode. */
bool EnsurePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is no error at this point; the checks below decide whether it may be
    // used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning() << "PaymentServer: cannot create" << folder << ":" << strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path fails the folder test even
    // when it points to a folder. The owner test matters under a shared temporary directory, where
    // another user could have made the folder first.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        qWarning() << "PaymentServer: refusing hand-over folder" << folder << "(not a folder of this user)";
        return false;
    }
    // The mask picks out the rights of group and others: 0755 & 077 leaves 055 and leads to the
    // chmod, while 0700 leaves 0 and is kept as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        qWarning() << "PaymentServer: cannot restrict" << folder << ":" << strerror(errno);
        return false;
    }
    return true;
}

/** Whether the other end of a local connection runs as this user. */
bool PeerIsThisUser(QLocalSocket* socket)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    // The kernel supplies these credentials, so the other end can't state a user of its choice. A
    // failed query counts as another user.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

/** The first bytes of a body for the log, with other than printable ASCII as \xNN. */
std::string PrintableStart(const QByteArray& data)
{
    std::string out;
    for (int i = 0; i < data.size() && i < 200; i++) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // The backslash is escaped too, so that one in the data can't be mistaken for the start of
        // an escape. A line feed, 0x0a, comes out as \x0a from hex[0] and hex[10], which keeps the
        // body from breaking up log lines.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Both addresses taken from outside pass through here: the one in a URI's r parameter and the
// payment URL inside a request.
bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

// Logs and nothing more; LoadRootCAs goes on with the next certificate.
void ReportInvalidCertificate(const QSslCertificate& cert)
{
    qDebug() << QString("%1: Payment server found an invalid certificate: ").arg(__func__) << cert.serialNumber()
             << cert.subjectInfo(QSslCertificate::CommonName)
             << cert.subjectInfo(QSslCertificate::DistinguishedNameQualifier)
             << cert.subjectInfo(QSslCertificate::OrganizationalUnitName);
}

} // namespace

// Reads the form in which QDataStream writes a QString: a big-endian 32-bit byte count, then
// UTF-16 text. "TAVRIN:" has 7 characters, so its count is 14 and the message takes 18 bytes. The
// data is not consumed, so the caller can try again with the same bytes and more. The text is set
// only on COMPLETE.
HandOverRead ReadHandOverMessage(const QByteArray& data, QString& text)
{
    if (data.size() < 4) return HandOverRead::NEED_MORE;
    // Going through uchar stops sign extension: a plain char of 0x80 would widen to 0xFFFFFF80 and
    // spoil the upper bytes.
    const quint32 nLength = (quint32(uchar(data[0])) << 24) | (quint32(uchar(data[1])) << 16) |
                            (quint32(uchar(data[2])) << 8) | quint32(uchar(data[3]));
    // 0xFFFFFFFF is Qt's mark for a null string, and an odd count can't be UTF-16. Testing the
    // limit before waiting for the body means an oversized message is refused on its first four
    // bytes.
    if (nLength == 0xFFFFFFFFU || nLength % 2 != 0 || nLength > MAX_HANDOVER_TEXT_BYTES) {
        return HandOverRead::MALFORMED;
    }
    if (data.size() - 4 < qint64(nLength)) return HandOverRead::NEED_MORE;

    // Cut to exactly one message, so that bytes after it are ignored. The stream version has to
    // match the one set in ipcSendCommandLine.
    QDataStream in(data.left(int(4 + nLength)));
    in.setVersion(QDataStream::Qt_4_0);
    in >> text;
    return HandOverRead::COMPLETE;
}

// Chooses the folder and also creates it, so the call has an effect on disk. Sender and receiver
// both come here and meet only if they see the same runtime and temporary directories.
QString PaymentServer::ipcSocketFolder()
{
    const QString name = ipcServerName();
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    QString folder;
    // A relative runtime path would depend on each process's working directory, so it is passed
    // over in favour of the temporary folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        folder = QDir::cleanPath(runtime) + "/TAVRIN";
        // The length is measured in encoded bytes, not characters, because the socket path's limit
        // is in bytes. A path too long here falls back to the temporary directory.
        if (QFile::encodeName(folder + "/" + name).size() > MAX_SOCKET_PATH) folder.clear();
    }
    if (folder.isEmpty()) {
        // The user id in the name gives each user a separate folder in a temporary directory they
        // may share.
        folder = QDir::cleanPath(QDir::tempPath()) + "/TAVRIN-" + QString::number(::getuid());
        if (QFile::encodeName(folder + "/" + name).size() > MAX_SOCKET_PATH) {
            qWarning() << "PaymentServer: hand-over socket path too long under" << QDir::tempPath();
            return QString();
        }
    }
    // A refused folder ends the attempt. In particular, a refused runtime folder doesn't lead on
    // to the temporary one.
    if (!EnsurePrivateFolder(folder)) return QString();
    return folder;
}

// Saves the items for later and picks the network from them. Each recognised item may call
// SelectParams, so with several the last one decides. An item that names no known network leaves
// the choice alone.
void PaymentServer::ipcParseCommandLine(int argc, char* argv[])
{
    for (int i = 1; i < argc; i++) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg.startsWith("-")) continue;

        if (arg.startsWith(TAVRIN_IPC_PREFIX, Qt::CaseInsensitive)) {
            savedPaymentRequests.append(arg);

            SendCoinsRecipient r;
            if (GUIUtil::parseTAVRINURI(arg, &r) && !r.address.isEmpty()) {
                CTAVRINAddress address(r.address.toStdString());
                // Main is tried before testnet, so an address valid on both would select main.
                if (address.IsValid(Params(CBaseChainParams::MAIN))) {
                    SelectParams(CBaseChainParams::MAIN);
                } else if (address.IsValid(Params(CBaseChainParams::TESTNET))) {
                    SelectParams(CBaseChainParams::TESTNET);
                }
            }
        } else if (QFile::exists(arg)) {
            // Saved before it is read, so a damaged file still reaches handleURIOrFile, where the
            // user is told about it. The reading here serves only to learn the network.
            savedPaymentRequests.append(arg);

            PaymentRequestPlus request;
            if (readPaymentRequestFromFile(arg, request)) {
                if (request.getDetails().network() == "main") {
                    SelectParams(CBaseChainParams::MAIN);
                } else if (request.getDetails().network() == "test") {
                    SelectParams(CBaseChainParams::TESTNET);
                }
            }
        } else {
            qWarning() << "PaymentServer::ipcSendCommandLine: Payment request file does not exist: " << arg;
        }
    }
}

// Hands the saved items to a running instance and returns true when they were sent. With nothing
// saved, or nobody listening, it returns false. The items stay in the list either way, so a
// process that carries on takes them up in uiReady.
bool PaymentServer::ipcSendCommandLine()
{
    bool fResult = false;
    const QString path = ipcServerPath();
    if (path.isEmpty()) return false;
    for (const QString& r : savedPaymentRequests) {
        // One connection for each item, because handleURIConnection takes a single message from a
        // connection.
        QLocalSocket* socket = new QLocalSocket();
        socket->connectToServer(path, QIODevice::WriteOnly);
        if (!socket->waitForConnected(TAVRIN_IPC_CONNECT_TIMEOUT)) {
            delete socket;
            return false;
        }

        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_0);
        out << r;
        out.device()->seek(0);

        socket->write(block);
        socket->flush();
        // Waits here because the socket is deleted just below; without the wait, bytes still in
        // its buffer could be lost.
        socket->waitForBytesWritten(TAVRIN_IPC_CONNECT_TIMEOUT);
        socket->disconnectFromServer();

        delete socket;
        fResult = true;
    }
    return fResult;
}

// Starts in the saving state: until uiReady, whatever arrives is queued. A null parent means no
// file-open events are seen.
PaymentServer::PaymentServer(QObject* parent, bool startLocalServer)
    : QObject(parent), saveItems(true), localServer(nullptr), netManager(nullptr), optionsModel(nullptr)
{
    // Ends the program if the protobuf library in use doesn't fit the headers this was built with.
    GOOGLE_PROTOBUF_VERIFY_VERSION;

    if (parent) parent->installEventFilter(this);

    if (startLocalServer) {
        // A socket left by an instance that ended without closing it.
        const QString path = ipcServerPath();
        // A leftover socket file would make listen fail. The removal does not ask whether someone
        // still listens there, so ipcSendCommandLine should have been tried first; otherwise a
        // running instance would lose its socket.
        if (!path.isEmpty()) QLocalServer::removeServer(path);

        localServer = new QLocalServer(this);
        // Has to be set before listen, which applies it when it creates the socket.
        localServer->setSocketOptions(QLocalServer::UserAccessOption);
        // A failure is shown to the user but the object lives on: files, file-open events and
        // fetches still work, and isListening tells the difference.
        if (path.isEmpty() || !localServer->listen(path)) {
            QMessageBox::critical(nullptr, tr("Payment request error"),
                                  tr("Cannot start TAVRIN: click-to-pay handler"));
        } else {
            connect(localServer, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
            connect(this, &PaymentServer::receivedPaymentACK, this, &PaymentServer::handlePaymentACK);
        }
    }
}

PaymentServer::~PaymentServer()
{
    // Frees protobuf's global data, so no message may be used after this. Objects holding a
    // PaymentRequestPlus have to be gone before the server is.
    google::protobuf::ShutdownProtobufLibrary();
}

bool PaymentServer::isListening() const
{
    return localServer && localServer->isListening();
}

bool PaymentServer::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        QFileOpenEvent* fileEvent = static_cast<QFileOpenEvent*>(event);
        if (!fileEvent->file().isEmpty()) {
            handleURIOrFile(fileEvent->file());
        } else if (!fileEvent->url().isEmpty()) {
            handleURIOrFile(fileEvent->url().toString());
        }
        // Reports the event as handled even when it carried neither file nor address, so it goes
        // no further. Other events pass on.
        return true;
    }
    return QObject::eventFilter(object, event);
}

void PaymentServer::initNetManager()
{
    // Without the options there is no telling whether a proxy is wanted, so no manager is made.
    // While netManager is null, fetchRequest and fetchPaymentACK log and give up.
    if (!optionsModel) return;
    // The proxy is read only when a manager is made, so calling this again is how a changed
    // setting takes effect.
    delete netManager;

    netManager = new QNetworkAccessManager(this);

    QNetworkProxy proxy;
    if (optionsModel->getProxySettings(proxy)) {
        netManager->setProxy(proxy);
        qDebug() << "PaymentServer::initNetManager: Using SOCKS5 proxy" << proxy.hostName() << ":" << proxy.port();
    } else {
        qDebug() << "PaymentServer::initNetManager: No active proxy server found.";
    }

    connect(netManager, &QNetworkAccessManager::finished, this, &PaymentServer::netRequestFinished);
    connect(netManager, &QNetworkAccessManager::sslErrors, this, &PaymentServer::reportSslErrors);
}

void PaymentServer::uiReady()
{
    // Comes before the queue is worked off, since a saved URI with an r parameter is fetched at
    // once and needs the manager.
    initNetManager();

    // Must be cleared before the loop, or handleURIOrFile would put each item back into the queue.
    saveItems = false;
    const QList<QString> items = savedPaymentRequests;
    for (const QString& s : items) handleURIOrFile(s);
    savedPaymentRequests.clear();
}

void PaymentServer::handleURIOrFile(const QString& s)
{
    if (saveItems) {
        savedPaymentRequests.append(s);
        return;
    }

    if (s.startsWith(TAVRIN_IPC_PREFIX, Qt::CaseInsensitive)) {
        const QUrlQuery uri((QUrl(s)));
        // An r parameter takes over the whole URI: an address or amount beside it is not read, and
        // the recipient comes from the fetched request.
        if (uri.hasQueryItem("r")) {
            const QByteArray temp = uri.queryItemValue("r").toUtf8();
            // StrictMode turns a malformed address into an invalid URL, where the tolerant mode
            // would try to repair it.
            const QUrl fetchUrl(QUrl::fromPercentEncoding(temp), QUrl::StrictMode);

            // Only web addresses are fetched: a file or other scheme never is.
            if (fetchUrl.isValid() && IsWebUrl(fetchUrl)) {
                qDebug() << "PaymentServer::handleURIOrFile: fetchRequest(" << fetchUrl << ")";
                fetchRequest(fetchUrl);
            } else {
                qWarning() << "PaymentServer::handleURIOrFile: Invalid URL: " << fetchUrl;
                Q_EMIT message(tr("URI handling"),
                               tr("Payment request fetch URL is invalid: %1").arg(GUIUtil::HtmlEscape(fetchUrl.toString())),
                               CClientUIInterface::ICON_WARNING);
            }
            return;
        }

        SendCoinsRecipient recipient;
        if (GUIUtil::parseTAVRINURI(s, &recipient)) {
            CTAVRINAddress address(recipient.address.toStdString());
            if (!address.IsValid()) {
                Q_EMIT message(tr("URI handling"),
                               tr("Invalid payment address %1").arg(GUIUtil::HtmlEscape(recipient.address)),
                               CClientUIInterface::MSG_ERROR);
            } else {
                Q_EMIT receivedPaymentRequest(recipient);
            }
        } else {
            Q_EMIT message(tr("URI handling"),
                           tr("URI cannot be parsed! This can be caused by an invalid TAVRIN address or malformed "
                              "URI parameters."),
                           CClientUIInterface::ICON_WARNING);
        }
        return;
    }

    // Text that is neither a payment URI nor an existing file is dropped without a message.
    if (QFile::exists(s)) {
        PaymentRequestPlus request;
        SendCoinsRecipient recipient;
        if (!readPaymentRequestFromFile(s, request)) {
            Q_EMIT message(tr("Payment request file handling"),
                           tr("Payment request file cannot be read! This can be caused by an invalid payment "
                              "request file."),
                           CClientUIInterface::ICON_WARNING);
        } else if (processPaymentRequest(request, recipient)) {
            Q_EMIT receivedPaymentRequest(recipient);
        }
    }
}

void PaymentServer::handleURIConnection()
{
    QLocalSocket* clientConnection = localServer->nextPendingConnection();
    if (!clientConnection) return;

    // deleteLater and not delete, so that the socket object outlives any of its own signals still
    // being handled.
    auto drop = [clientConnection]() {
        clientConnection->abort();
        clientConnection->deleteLater();
    };
    // Asked before a single byte is read, on top of the folder's and the socket's access rights.
    if (!PeerIsThisUser(clientConnection)) {
        qWarning() << "PaymentServer::handleURIConnection: hand-over from another user refused";
        drop();
        return;
    }

    // The whole text must arrive: a message cut short is dropped, not read
    // as an empty text. The buffer holds at most one message.
    clientConnection->setReadBufferSize(qint64(sizeof(quint32)) + MAX_HANDOVER_TEXT_BYTES);
    QString msg;
    for (;;) {
        // peek leaves the bytes in the buffer, so every pass sees the message from its start. If 3
        // bytes have come, the status is NEED_MORE, and the next pass looks at those 3 together
        // with the new ones.
        const HandOverRead status = ReadHandOverMessage(clientConnection->peek(clientConnection->bytesAvailable()), msg);
        if (status == HandOverRead::COMPLETE) break;
        if (status == HandOverRead::MALFORMED) {
            qWarning() << "PaymentServer::handleURIConnection: malformed hand-over dropped";
            drop();
            return;
        }
        // Gives up on a timeout and also when the sender closes with its message unfinished. This
        // waits on the GUI thread.
        if (!clientConnection->waitForReadyRead(TAVRIN_IPC_READ_TIMEOUT)) {
            drop();
            return;
        }
    }
    connect(clientConnection, &QLocalSocket::disconnected, clientConnection, &QLocalSocket::deleteLater);

    handleURIOrFile(msg);
}

bool PaymentServer::readPaymentRequestFromFile(const QString& filename, PaymentRequestPlus& request)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << QString("PaymentServer::%1: Failed to open %2").arg(__func__).arg(filename);
        return false;
    }

    // The first test spares reading a file that is plainly too large. The second covers one whose
    // stated size is wrong or has grown: the read stops one byte past the limit, which bounds the
    // memory and is enough to show the excess.
    if (!verifySize(f.size())) return false;

    const QByteArray data = f.read(BIP70_MAX_PAYMENTREQUEST_SIZE + 1);
    if (!verifySize(data.size())) return false;
    return request.parse(data);
}

// Fills the recipient step by step, so after false it may be half filled and must not be used. The
// amount is added to what the recipient already holds, so callers pass a fresh one.
bool PaymentServer::processPaymentRequest(const PaymentRequestPlus& request, SendCoinsRecipient& recipient)
{
    if (!optionsModel) return false;

    if (!request.IsInitialized()) {
        Q_EMIT message(tr("Payment request error"), tr("Payment request is not initialized."),
                       CClientUIInterface::MSG_ERROR);
        return false;
    }
    if (!verifyNetwork(request.getDetails())) {
        Q_EMIT message(tr("Payment request rejected"), tr("Payment request network doesn't match client network."),
                       CClientUIInterface::MSG_ERROR);
        return false;
    }
    if (verifyExpired(request.getDetails())) {
        Q_EMIT message(tr("Payment request rejected"), tr("Payment request expired."), CClientUIInterface::MSG_ERROR);
        return false;
    }

    recipient.paymentRequest = request;
    // The memo is the sender's text and is escaped so that any markup in it is shown as plain
    // characters.
    recipient.message = GUIUtil::HtmlEscape(request.getDetails().memo());
    // The return value isn't needed: an empty merchant name marks the request as unauthenticated
    // from here on. This has to come before the loop, which treats custom scripts by it.
    request.getMerchant(certStore.get(), recipient.authenticatedMerchant);

    const QList<std::pair<CScript, CAmount>> sendingTos = request.getPayTo();
    QStringList addresses;
    for (const std::pair<CScript, CAmount>& sendingTo : sendingTos) {
        CTxDestination dest;
        if (ExtractDestination(sendingTo.first, dest)) {
            addresses.append(QString::fromStdString(CTAVRINAddress(dest).ToString()));
        } else if (!recipient.authenticatedMerchant.isEmpty()) {
            // An authenticated request may pay a custom script; it has no address to show.
        } else {
            Q_EMIT message(tr("Payment request rejected"),
                           tr("Unverified payment requests to custom payment scripts are unsupported."),
                           CClientUIInterface::MSG_ERROR);
            return false;
        }

        // Each amount is checked before it is added and the total after each addition, so the sum
        // can't pass twice the limit before it is refused. Checking just the final total would let
        // large amounts overflow on the way.
        if (!verifyAmount(sendingTo.second)) {
            Q_EMIT message(tr("Payment request rejected"), tr("Invalid payment request."), CClientUIInterface::MSG_ERROR);
            return false;
        }

        const CTxOut txOut(sendingTo.second, sendingTo.first);
        // Outputs below the relay's dust limit are refused now, while the user can still be told
        // which amount was too small.
        if (txOut.IsDust(dustRelayFee)) {
            Q_EMIT message(tr("Payment request error"),
                           tr("Requested payment amount of %1 is too small (considered dust).")
                               .arg(TAVRINUnits::formatWithUnit(optionsModel->getDisplayUnit(), sendingTo.second)),
                           CClientUIInterface::MSG_ERROR);
            return false;
        }

        recipient.amount += sendingTo.second;
        if (!verifyAmount(recipient.amount)) {
            Q_EMIT message(tr("Payment request rejected"), tr("Invalid payment request."), CClientUIInterface::MSG_ERROR);
            return false;
        }
    }
    // The field becomes HTML for display, with one line for each address. With several outputs it
    // is not an address that can be decoded.
    recipient.address = addresses.join("<br />");

    if (!recipient.authenticatedMerchant.isEmpty()) {
        qDebug() << "PaymentServer::processPaymentRequest: Secure payment request from "
                 << recipient.authenticatedMerchant;
    } else {
        qDebug() << "PaymentServer::processPaymentRequest: Insecure payment request to " << addresses.join(", ");
    }
    return true;
}

void PaymentServer::watchReplySize(QNetworkReply* reply)
{
    // The body is refused as soon as it is known to be too large: from its
    // announced length, or when the buffer holds one byte past the limit.
    reply->setReadBufferSize(BIP70_MAX_PAYMENTREQUEST_SIZE + 1);
    // Runs on both signals, as neither suffices alone: the headers may announce a length before
    // any body comes, and a body may come with no length or more than was announced.
    auto check = [reply]() {
        // Once a reply is marked, later signals leave it alone, so the first size found is the one
        // reported.
        if (reply->property(REPLY_TOO_LARGE).isValid()) return;
        qint64 nSize = -1;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > BIP70_MAX_PAYMENTREQUEST_SIZE) {
            nSize = length.toLongLong();
        } else if (reply->bytesAvailable() > BIP70_MAX_PAYMENTREQUEST_SIZE) {
            nSize = reply->bytesAvailable();
        }
        if (nSize < 0) return;
        // Set before abort, because abort emits finished at once and netRequestFinished reads this
        // property there.
        reply->setProperty(REPLY_TOO_LARGE, nSize);
        reply->abort();
    };
    // With the reply itself as context, the connection ends when the reply is deleted, so the
    // captured pointer isn't used after that.
    connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    connect(reply, &QNetworkReply::readyRead, reply, check);
}

// Returns at once; the answer arrives in netRequestFinished. Callers check the scheme beforehand,
// as it isn't checked here.
void PaymentServer::fetchRequest(const QUrl& url)
{
    if (!netManager) {
        qWarning() << "PaymentServer::fetchRequest: no network access, request not fetched:" << url;
        return;
    }
    QNetworkRequest netRequest;
    // Stays with the request inside Qt, and netRequestFinished uses it to tell a payment request
    // from an acknowledgement.
    netRequest.setAttribute(QNetworkRequest::User, BIP70_MESSAGE_PAYMENTREQUEST);
    netRequest.setUrl(url);
    netRequest.setRawHeader("User-Agent", CLIENT_NAME.c_str());
    netRequest.setRawHeader("Accept", BIP71_MIMETYPE_PAYMENTREQUEST);
    netRequest.setTransferTimeout(PAYMENT_TRANSFER_TIMEOUT_MS);
    watchReplySize(netManager->get(netRequest));
}

// Sends the merchant the transaction, a refund address if one can be had, and the merchant's own
// data. The recipient is passed by value, so details refers into this call's copy and stays valid
// to the end.
void PaymentServer::fetchPaymentACK(CWallet* wallet, SendCoinsRecipient recipient, QByteArray transaction)
{
    const payments::PaymentDetails& details = recipient.paymentRequest.getDetails();
    // Having no payment URL is allowed: the merchant asked for no direct message.
    if (!details.has_payment_url()) return;

    const QUrl url(QString::fromStdString(details.payment_url()), QUrl::TolerantMode);
    if (!IsWebUrl(url)) {
        qWarning() << "PaymentServer::fetchPaymentACK: payment URL is not http or https, payment not sent:" << url;
        return;
    }
    if (!netManager) {
        qWarning() << "PaymentServer::fetchPaymentACK: no network access, payment not sent:" << url;
        return;
    }

    QNetworkRequest netRequest;
    netRequest.setAttribute(QNetworkRequest::User, BIP70_MESSAGE_PAYMENTACK);
    netRequest.setUrl(url);
    netRequest.setHeader(QNetworkRequest::ContentTypeHeader, BIP71_MIMETYPE_PAYMENT);
    netRequest.setRawHeader("User-Agent", CLIENT_NAME.c_str());
    netRequest.setRawHeader("Accept", BIP71_MIMETYPE_PAYMENTACK);
    netRequest.setTransferTimeout(PAYMENT_TRANSFER_TIMEOUT_MS);

    payments::Payment payment;
    // Returned unchanged, which lets the merchant match the payment to its request.
    payment.set_merchant_data(details.merchant_data());
    payment.add_transactions(transaction.data(), transaction.size());

    // Refunds go to an address of this wallet: one filed under the label
    // and spendable by the wallet, else a new key filed under it.
    const std::string strAccount = tr("Refund from %1").arg(recipient.authenticatedMerchant).toStdString();
    bool fRefund = false;
    if (wallet) {
        // Looking for an earlier address first means repeated payments under one label don't use
        // up a new key each time.
        for (const CTxDestination& dest : wallet->GetAccountAddresses(strAccount)) {
            // IsMine returns a set of bits, so the mask is needed: an address that is merely
            // watched is nonzero too, but the wallet couldn't spend a refund sent there.
            if (IsMine(*wallet, dest, SIGVERSION_LEGACY) & SPENDABLE) {
                const CScript s = GetScriptForDestination(dest);
                payments::Output* refund_to = payment.add_refund_to();
                refund_to->set_script(&s[0], s.size());
                fRefund = true;
                break;
            }
        }
        if (!fRefund) {
            // The payment went out already: a key the wallet file refuses (a
            // full disk) or a pool entry it cannot read costs the refund
            // address only.
            CPubKey newKey;
            bool fNewKey = false;
            try {
                fNewKey = wallet->GetKeyFromPool(newKey);
            } catch (const std::runtime_error& e) {
                qWarning() << "PaymentServer::fetchPaymentACK:" << e.what();
            }
            if (fNewKey) {
                const CKeyID keyID = newKey.GetID();
                // Filing the key under the label is what lets the search above find it next time.
                // If that fails, the key still belongs to the wallet and is still sent.
                if (!wallet->SetAddressBook(keyID, strAccount, "refund")) {
                    qWarning() << "PaymentServer::fetchPaymentACK: Error filing refund key in the address book";
                }
                const CScript s = GetScriptForDestination(keyID);
                payments::Output* refund_to = payment.add_refund_to();
                refund_to->set_script(&s[0], s.size());
                fRefund = true;
            }
        }
    }
    // The payment message goes out even without a refund address.
    if (!fRefund) qWarning() << "PaymentServer::fetchPaymentACK: Error getting refund key, refund_to not set";

    const size_t nLength = payment.ByteSizeLong();
    netRequest.setHeader(QNetworkRequest::ContentLengthHeader, qulonglong(nLength));
    // Sized exactly from ByteSizeLong, since SerializeToArray fails on a buffer that is too small
    // and doesn't enlarge it.
    QByteArray serData(int(nLength), '\0');
    if (payment.SerializeToArray(serData.data(), int(nLength))) {
        watchReplySize(netManager->post(netRequest, serData));
    } else {
        qWarning() << "PaymentServer::fetchPaymentACK: Error serializing payment message";
    }
}

void PaymentServer::netRequestFinished(QNetworkReply* reply)
{
    // Put first so that every return below is covered. The deletion is deferred because the reply
    // is still in use while finished is handled.
    reply->deleteLater();

    const QVariant tooLarge = reply->property(REPLY_TOO_LARGE);
    const qint64 nSize = tooLarge.isValid() ? tooLarge.toLongLong() : reply->bytesAvailable();
    // Has to come before the error test: a reply aborted for its size also carries a cancellation
    // error, and the user would be told of a communication failure instead.
    if (!verifySize(nSize) || tooLarge.isValid()) {
        Q_EMIT message(tr("Payment request rejected"),
                       tr("Payment request %1 is too large (%2 bytes, allowed %3 bytes).")
                           .arg(GUIUtil::HtmlEscape(reply->request().url().toString()))
                           .arg(nSize)
                           .arg(BIP70_MAX_PAYMENTREQUEST_SIZE),
                       CClientUIInterface::MSG_ERROR);
        return;
    }

    if (reply->error() != QNetworkReply::NoError) {
        // The log gets the plain text; the message to the user is built anew with the address and
        // error escaped.
        const QString msg = tr("Error communicating with %1: %2")
                                .arg(reply->request().url().toString())
                                .arg(reply->errorString());
        qWarning() << "PaymentServer::netRequestFinished: " << msg;
        Q_EMIT message(tr("Payment request error"),
                       tr("Error communicating with %1: %2")
                           .arg(GUIUtil::HtmlEscape(reply->request().url().toString()))
                           .arg(GUIUtil::HtmlEscape(reply->errorString())),
                       CClientUIInterface::MSG_ERROR);
        return;
    }

    const QByteArray data = reply->readAll();

    const QString requestType = reply->request().attribute(QNetworkRequest::User).toString();
    // Compares the text and not the pointers, as requestType is a QString.
    if (requestType == BIP70_MESSAGE_PAYMENTREQUEST) {
        LogPrint("qt", "parseTAVRINURI File data.toString(%s)\n", PrintableStart(data));

        PaymentRequestPlus request;
        SendCoinsRecipient recipient;
        if (!request.parse(data)) {
            qWarning() << "PaymentServer::netRequestFinished: Error parsing payment request";
            Q_EMIT message(tr("Payment request error"), tr("Payment request cannot be parsed!"),
                           CClientUIInterface::MSG_ERROR);
        } else if (processPaymentRequest(request, recipient)) {
            Q_EMIT receivedPaymentRequest(recipient);
        }
        return;
    } else if (requestType == BIP70_MESSAGE_PAYMENTACK) {
        payments::PaymentACK paymentACK;
        if (!paymentACK.ParseFromArray(data.data(), data.size())) {
            const QString msg = tr("Bad response from server %1").arg(reply->request().url().toString());
            qWarning() << "PaymentServer::netRequestFinished: " << msg;
            Q_EMIT message(tr("Payment request error"),
                           tr("Bad response from server %1")
                               .arg(GUIUtil::HtmlEscape(reply->request().url().toString())),
                           CClientUIInterface::MSG_ERROR);
        } else {
            // Escaped here, because handlePaymentACK passes the text on to the user as it stands.
            Q_EMIT receivedPaymentACK(GUIUtil::HtmlEscape(paymentACK.memo()));
        }
    }
}

// Reports the errors without calling ignoreSslErrors, so Qt gives up the connection. The reply
// then still ends in netRequestFinished with an error.
void PaymentServer::reportSslErrors(QNetworkReply* reply, const QList<QSslError>& errs)
{
    Q_UNUSED(reply);

    QString errString;
    for (const QSslError& err : errs) {
        qWarning() << "PaymentServer::reportSslErrors: " << err;
        errString += GUIUtil::HtmlEscape(err.errorString()) + "\n";
    }
    Q_EMIT message(tr("Network request error"), errString, CClientUIInterface::MSG_ERROR);
}

void PaymentServer::setOptionsModel(OptionsModel* _optionsModel)
{
    // Stores the pointer and does not build the network manager; initNetManager has to run
    // afterwards for that.
    this->optionsModel = _optionsModel;
}

void PaymentServer::handlePaymentACK(const QString& paymentACKMsg)
{
    Q_EMIT message(tr("Payment acknowledged"), paymentACKMsg, CClientUIInterface::MODAL);
}

bool PaymentServer::verifyNetwork(const payments::PaymentDetails& requestDetails)
{
    const bool fVerified = requestDetails.network() == Params().NetworkId();
    if (!fVerified) {
        qWarning() << QString("PaymentServer::%1: Payment request network \"%2\" doesn't match client network \"%3\".")
                          .arg(__func__)
                          .arg(QString::fromStdString(requestDetails.network()))
                          .arg(QString::fromStdString(Params().NetworkId()));
    }
    return fVerified;
}

// Returns true when the request has expired, the opposite sense to its neighbours, where true
// means acceptable. A request without an expiry time doesn't expire, and the last second still
// counts: with expiry 1000 it is good at time 1000 and expired at 1001.
bool PaymentServer::verifyExpired(const payments::PaymentDetails& requestDetails)
{
    const bool fVerified = requestDetails.has_expires() && int64_t(requestDetails.expires()) < GetTime();
    if (fVerified) {
        const QString requestExpires =
            QString::fromStdString(DateTimeStrFormat("%Y-%m-%d %H:%M:%S", int64_t(requestDetails.expires())));
        qWarning() << QString("PaymentServer::%1: Payment request expired \"%2\".").arg(__func__).arg(requestExpires);
    }
    return fVerified;
}

bool PaymentServer::verifySize(qint64 requestSize)
{
    // The limit itself is allowed, which is why readers fetch one byte more to notice an excess.
    const bool fVerified = requestSize <= BIP70_MAX_PAYMENTREQUEST_SIZE;
    if (!fVerified) {
        qWarning() << QString("PaymentServer::%1: Payment request too large (%2 bytes, allowed %3 bytes).")
                          .arg(__func__)
                          .arg(requestSize)
                          .arg(BIP70_MAX_PAYMENTREQUEST_SIZE);
    }
    return fVerified;
}

bool PaymentServer::verifyAmount(const CAmount& requestAmount)
{
    // One unsigned comparison tests both ends: -1 becomes 18446744073709551615 and fails as too
    // large. Zero passes, and so does the limit itself.
    const bool fVerified = uint64_t(requestAmount) <= uint64_t(BIP70_MAX_PAYMENT_AMOUNT);
    if (!fVerified) {
        qWarning() << QString("PaymentServer::%1: Payment request amount out of allowed range (%2, allowed 0 - %3).")
                          .arg(__func__)
                          .arg(requestAmount)
                          .arg(BIP70_MAX_PAYMENT_AMOUNT);
    }
    return fVerified;
}

X509_STORE* PaymentServer::getCertStore()
{
    // The pointer is lent: callers must not free it, and it is null until LoadRootCAs has run.
    return certStore.get();
}

// Takes ownership of a store passed in. With null it builds one from -rootcertificates: a file,
// the system's roots by default, or nothing when the option is empty, which leaves an empty store
// that vouches for no merchant.
void PaymentServer::LoadRootCAs(X509_STORE* _store)
{
    if (_store) {
        certStore.reset(_store);
        return;
    }
    certStore.reset(X509_STORE_new());

    const QString certFile = QString::fromStdString(GetArg("-rootcertificates", "-system-"));
    if (certFile.isEmpty()) {
        qDebug() << QString("PaymentServer::%1: Payment request authentication via X.509 certificates disabled.")
                        .arg(__func__);
        return;
    }

    QList<QSslCertificate> certList;
    if (certFile != "-system-") {
        qDebug() << QString("PaymentServer::%1: Using \"%2\" as trusted root certificate.").arg(__func__).arg(certFile);
        // FixedString takes the path literally, so characters such as * or [ in a file name don't
        // act as a pattern.
        certList = QSslCertificate::fromPath(certFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        // The same roots for the HTTPS fetches of payment requests.
        QSslConfiguration sslconf = QSslConfiguration::defaultConfiguration();
        sslconf.setCaCertificates(certList);
        // Changes the default for the whole process, so connections made later with the default
        // configuration use these roots as well.
        QSslConfiguration::setDefaultConfiguration(sslconf);
    } else {
        certList = QSslConfiguration::systemCaCertificates();
    }

    int nRootCerts = 0;
    const QDateTime currentTime = QDateTime::currentDateTime();
    for (const QSslCertificate& cert : certList) {
        if (cert.isNull()) continue;
        // An unusable root is skipped, not fatal: the others still load, and a request relying on
        // the skipped one simply stays unauthenticated.
        if (currentTime < cert.effectiveDate() || currentTime > cert.expiryDate()) {
            ReportInvalidCertificate(cert);
            continue;
        }
        if (cert.isBlacklisted()) {
            ReportInvalidCertificate(cert);
            continue;
        }
        const QByteArray certData = cert.toDer();
        const unsigned char* data = reinterpret_cast<const unsigned char*>(certData.data());
        X509* x509 = d2i_X509(nullptr, &data, certData.size());
        // The store takes a reference of its own, so the local one is released below whether or
        // not the adding worked. X509_free accepts the null left by a failed decoding.
        if (x509 && X509_STORE_add_cert(certStore.get(), x509)) {
            ++nRootCerts;
        } else {
            ReportInvalidCertificate(cert);
        }
        X509_free(x509);
    }
    qWarning() << "PaymentServer::LoadRootCAs: Loaded " << nRootCerts << " root certificates";
}
