// Texts that fit, in the windows a new user opens first, at their default
// sizes and in the font installed with the program's dependencies: the main
// window over the funded test wallet (each page, the status bar, the verify
// tab), the data-directory chooser, the help window, the debug window and the
// coin-control dialog, and the sync overlay with and without a wallet. The
// wallet holds mined, received, sent and to-self payments and two payment
// requests, and a peer of this program is connected. Every visible label must
// show its whole text, every table cell of these rows its whole text, the
// peer table all its columns, and the help text fills its window; the
// overlay needs no scrolling and keeps its Hide button in view. A second run
// checks the pages and the overlay at 120 DPI (QT_FONT_DPI, see
// CMakeLists.txt). Screenshots of each window are saved in the build folder.
#include "qttest.h"
#include "txwallet.h"
#include "walletfixture.h"

#include "base/args.h"
#include "qt/TAVRINgui.h"
#include "qt/clientmodel.h"
#include "qt/coincontroldialog.h"
#include "qt/guiutil.h"
#include "qt/intro.h"
#include "qt/modaloverlay.h"
#include "qt/networkstyle.h"
#include "qt/optionsmodel.h"
#include "qt/peertablemodel.h"
#include "qt/platformstyle.h"
#include "qt/recentrequeststablemodel.h"
#include "qt/rpcconsole.h"
#include "qt/signverifymessagedialog.h"
#include "qt/transactiontablemodel.h"
#include "qt/utilitydialog.h"
#include "qt/walletmodel.h"
#include "net/net.h"
#include "wallet/wallet.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextTable>
#include <QTreeView>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

void SaveShot(QWidget* w, const QString& name)
{
    // A run at another font resolution keeps its own screenshots.
    QString file = name;
    if (qEnvironmentVariableIntValue("QT_FONT_DPI") > 0) {
        file.replace(".png", "-" + qEnvironmentVariable("QT_FONT_DPI") + "dpi.png");
    }
    const QString path = QDir::current().absoluteFilePath(file);
    QVERIFY(w->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

/** Each shown label of the window whose text does not fit its geometry. */
QStringList LabelFaults(QWidget* window)
{
    QStringList faults;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        QString need;
        if (label->wordWrap()) {
            const int nHeight = label->heightForWidth(label->width());
            if (nHeight > label->height()) need = QString("height %1 at width %2").arg(nHeight).arg(label->width());
        } else {
            const QSize hint = label->sizeHint();
            if (hint.width() > label->width() || hint.height() > label->height()) {
                need = QString("%1x%2").arg(hint.width()).arg(hint.height());
            }
        }
        if (!need.isEmpty()) {
            faults << QString("%1 \"%2\": needs %3, has %4x%5")
                          .arg(label->objectName(), label->text().left(60), need)
                          .arg(label->width())
                          .arg(label->height());
        }
    }
    return faults;
}

/** Each cell of the view whose text does not fit its column: the text's
 *  advance in the cell's font against the column, less the grid line, the
 *  style's text margins, a check box, an icon and the tree's indentation. */
QStringList CellFaults(QAbstractItemView* view, const QModelIndex& parent = QModelIndex(), int nDepth = 0)
{
    QStringList faults;
    QAbstractItemModel* model = view->model();
    QTreeView* tree = qobject_cast<QTreeView*>(view);
    QTableView* table = qobject_cast<QTableView*>(view);
    const int nMargin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int nIndicator = view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
    const int nIcon = view->iconSize().isValid() ? view->iconSize().width()
                                                 : view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    for (int row = 0; row < model->rowCount(parent); ++row) {
        for (int col = 0; col < model->columnCount(parent); ++col) {
            if ((tree && tree->isColumnHidden(col)) || (table && table->isColumnHidden(col))) continue;
            const QModelIndex index = model->index(row, col, parent);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            QFont font = view->font();
            const QVariant fontValue = index.data(Qt::FontRole);
            if (fontValue.canConvert<QFont>()) font = qvariant_cast<QFont>(fontValue).resolve(font);
            int nWidth = 0;
            if (tree) nWidth = tree->columnWidth(col);
            if (table) nWidth = table->columnWidth(col);
            // A table's grid line takes the cell's last pixel.
            int nAvailable = nWidth - 2 * nMargin - (table && table->showGrid() ? 1 : 0);
            if (index.data(Qt::CheckStateRole).isValid()) nAvailable -= nIndicator + 2 * nMargin;
            if (!index.data(Qt::DecorationRole).isNull()) nAvailable -= nIcon + 2 * nMargin;
            if (tree && col == tree->header()->logicalIndex(0)) {
                nAvailable -= tree->indentation() * (nDepth + (tree->rootIsDecorated() ? 1 : 0));
            }
            // The item lays the text out at fractional advances and elides
            // it unless a pixel is left beyond them.
            const int nText = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
            if (nText > nAvailable) {
                faults << QString("%1 row %2 column %3 \"%4\": %5 px in %6 px")
                              .arg(view->objectName())
                              .arg(row)
                              .arg(col)
                              .arg(text)
                              .arg(nText)
                              .arg(nAvailable);
            }
        }
        if (tree && tree->isExpanded(model->index(row, 0, parent))) {
            faults << CellFaults(view, model->index(row, 0, parent), nDepth + 1);
        }
    }
    return faults;
}

/** The label and cell faults of every shown view and label of the window. */
QStringList Faults(QWidget* window)
{
    QStringList faults = LabelFaults(window);
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        const bool fTable = qobject_cast<QTableView*>(view) || qobject_cast<QTreeView*>(view);
        if (fTable && view->isVisible() && view->model()) faults << CellFaults(view);
    }
    return faults;
}

/** The colour most of the widget's pixels have. */
QRgb MainColour(QWidget* w)
{
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) & 0xffffff];
    }
    QRgb rgbMain = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > counts.value(rgbMain)) rgbMain = it.key();
    }
    return rgbMain;
}

/** Whether the widget is shown whole: no ancestor (a scroll area's
 *  viewport) clips any part of it. */
bool Unclipped(QWidget* w)
{
    return w->isVisible() && w->visibleRegion().boundingRect() == w->rect();
}

void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

} // namespace

class TextFitTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    std::unique_ptr<const PlatformStyle> platformStyle;
    std::unique_ptr<const NetworkStyle> networkStyle;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> clientModel;
    std::unique_ptr<WalletModel> walletModel;
    std::unique_ptr<TAVRINGUI> window;
    std::unique_ptr<test::LoopbackPeer> peer;

    /** Shows the window's overlay at 0.00%, checks it and hides it again. */
    void OverlayAtDefaultSize(TAVRINGUI* gui, const QString& shot)
    {
        qInfo("main window %dx%d", gui->width(), gui->height());
        ModalOverlay* overlay = gui->getModalOverlay();
        overlay->tipUpdate(0, QDateTime::currentDateTime().addDays(-30), 0.0);
        overlay->miniTipUpdate(0, QDateTime(), 0.0);
        if (!overlay->isLayerVisible()) overlay->toggleVisibility();
        QVERIFY(test::WaitFor([&] { return overlay->pos().y() == 0; }));
        Settle();
        SaveShot(gui, shot);
        const QStringList faults = LabelFaults(overlay);
        QVERIFY2(faults.isEmpty(), qPrintable(shot + ":\n" + faults.join("\n")));
        // Everything shows without scrolling, the Hide button whole.
        QScrollArea* scroll = overlay->findChild<QScrollArea*>("scrollArea");
        QPushButton* hide = overlay->findChild<QPushButton*>("closeButton");
        QVERIFY(scroll && hide);
        QVERIFY2(scroll->verticalScrollBar()->maximum() == 0,
                 qPrintable(QString("%1: content scrolls by %2 px").arg(shot).arg(scroll->verticalScrollBar()->maximum())));
        QVERIFY2(Unclipped(hide), qPrintable(shot + ": the Hide button is out of view"));
        // In an overlay too low for its content the button stays in view.
        const QSize size = overlay->size();
        overlay->resize(size.width(), size.height() / 2);
        Settle();
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY2(Unclipped(hide), qPrintable(shot + ": the Hide button is out of view at half height"));
        overlay->resize(size);
        Settle();
        // An empty bar does not look full: its groove and a full bar differ
        // plainly in lightness.
        for (const char* name : {"progressBar", "progressMiniBar"}) {
            QProgressBar* bar = overlay->findChild<QProgressBar*>(name);
            QVERIFY(bar && bar->isVisible());
            const QColor empty(MainColour(bar));
            bar->setValue(100);
            const QColor full(MainColour(bar));
            bar->setValue(0);
            QVERIFY2(std::abs(empty.lightness() - full.lightness()) >= 100,
                     qPrintable(QString("%1: empty %2, full %3").arg(name, empty.name(), full.name())));
        }
        overlay->toggleVisibility();
        QVERIFY(test::WaitFor([&] { return overlay->pos().y() >= overlay->height(); }));
    }

    /** Runs one of the window's navigation slots. */
    void Go(const QString& slot)
    {
        QVERIFY(QMetaObject::invokeMethod(window.get(), slot.toLatin1().constData()));
        Settle();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Q_INIT_RESOURCE(TAVRIN);
        // The font Debian's default font package installs: the sizes below
        // are those a user of it sees.
        QVERIFY2(QFontDatabase().families().contains("DejaVu Sans"), "fonts-dejavu-core is not installed");
        // A run for another screen's resolution gets it.
        if (qEnvironmentVariableIntValue("QT_FONT_DPI") > 0) {
            QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()),
                     qEnvironmentVariableIntValue("QT_FONT_DPI"));
        }
        QVERIFY(fixture.Start(110));
        // Beside the mined rows: a payment sent, one to the wallet itself, and
        // one received (made last, as its input is not on the chain).
        test::TxWallet payments(*fixture.Wallet());
        QVERIFY(fixture.Pay({{test::WalletFixture::ForeignScript(1), 3 * PELLARDS_PER_COIN, false}}));
        QVERIFY(fixture.Pay({{payments.NewKeyScript(), 2 * PELLARDS_PER_COIN, false}}));
        payments.Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(12 * PELLARDS_PER_COIN, payments.NewKeyScript())}), 1);
        // The platform style a user gets by default.
        platformStyle.reset(PlatformStyle::instantiate(QString::fromStdString(TAVRINGUI::DEFAULT_UIPLATFORM)));
        networkStyle.reset(NetworkStyle::instantiate("regtest"));
        options = std::make_unique<OptionsModel>(nullptr, true);
        clientModel = std::make_unique<ClientModel>(options.get());
        walletModel = std::make_unique<WalletModel>(platformStyle.get(), fixture.Wallet(), options.get());
        // Payment requests with an amount and without; the label is longer
        // than the label column's least width takes.
        walletModel->getRecentRequestsTableModel()->addNewRequest(
            SendCoinsRecipient(fixture.NewAddress(), "Rent for December", 25 * PELLARDS_PER_COIN, "June"));
        walletModel->getRecentRequestsTableModel()->addNewRequest(SendCoinsRecipient(fixture.NewAddress(), "", 0, ""));
        QCOMPARE(walletModel->getRecentRequestsTableModel()->rowCount(), 2);
        QSettings().remove("nWindowPos");
        QSettings().remove("nWindowSize");
        ForceSetArg("-disablewallet", "0");
        window = std::make_unique<TAVRINGUI>(platformStyle.get(), networkStyle.get());
        window->setClientModel(clientModel.get());
        window->addWallet(TAVRINGUI::DEFAULT_WALLET, walletModel.get());
        window->setCurrentWallet(TAVRINGUI::DEFAULT_WALLET);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The overlay would cover the pages.
        if (window->getModalOverlay()->isLayerVisible()) window->getModalOverlay()->toggleVisibility();
        QTest::qWait(400);
    }

    void cleanupTestCase()
    {
        window->removeAllWallets();
        window->setClientModel(nullptr);
        window.reset();
        peer.reset();
        walletModel.reset();
        clientModel.reset();
        options.reset();
        fixture.Stop();
    }

    void mainWindowPages()
    {
        // The default width, or what the pages need in this font.
        QVERIFY(window->width() >= 850);
        qInfo("main window %dx%d", window->width(), window->height());
        for (const char* page : {"Overview", "History", "ReceiveCoins", "SendCoins"}) {
            Go(QString("goto%1Page").arg(page));
            SaveShot(window.get(), QString("textfit-%1.png").arg(page));
            const QStringList faults = Faults(window.get());
            QVERIFY2(faults.isEmpty(), qPrintable(QString(page) + ":\n" + faults.join("\n")));
        }

        // The history held the fixture's rows, each kind of payment among
        // them, and the receive page both requests.
        Go("gotoHistoryPage");
        QTableView* history = nullptr;
        for (QTableView* view : window->findChildren<QTableView*>()) {
            if (view->isVisible() && view->model() && view->model()->rowCount() >= 113) history = view;
        }
        QVERIFY(history);
        QStringList types;
        for (int row = 0; row < history->model()->rowCount(); ++row) {
            types << history->model()->index(row, TransactionTableModel::Type).data().toString();
        }
        for (const char* type : {"Mined", "Received with", "Sent to", "Payment to yourself"}) {
            QVERIFY2(types.contains(type), type);
        }
        Go("gotoReceiveCoinsPage");
        QTableView* requests = window->findChild<QTableView*>("recentRequestsView");
        QVERIFY(requests && requests->isVisible());
        QCOMPARE(requests->model()->rowCount(), 2);

        // A request made on the open page with a longer label widens the
        // label column to it.
        const int nLabelWidth = requests->columnWidth(RecentRequestsTableModel::Label);
        walletModel->getRecentRequestsTableModel()->addNewRequest(
            SendCoinsRecipient(fixture.NewAddress(), "Deposit for January", 0, ""));
        Settle();
        SaveShot(window.get(), "textfit-ReceiveCoins-added.png");
        QVERIFY(requests->columnWidth(RecentRequestsTableModel::Label) > nLabelWidth);
        const QStringList faults = Faults(window.get());
        QVERIFY2(faults.isEmpty(), qPrintable("ReceiveCoins after a new request:\n" + faults.join("\n")));
    }

    /** The overview's recent list: each row's date and amount, on one line,
     *  do not meet. */
    void overviewRecentList()
    {
        Go("gotoOverviewPage");
        QListView* list = window->findChild<QListView*>("listTransactions");
        QVERIFY(list && list->isVisible());
        QVERIFY(list->model()->rowCount() > 0);
        const QFontMetrics fm(list->font());
        // The delegate keeps the first 54 + 8 pixels for the icon.
        const int nTextWidth = list->viewport()->width() - (54 + 8);
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const QString date = GUIUtil::dateTimeStr(index.data(TransactionTableModel::DateRole).toDateTime());
            QString amount = TAVRINUnits::formatWithUnit(TAVRINUnits::TVN,
                                                         index.data(TransactionTableModel::AmountRole).toLongLong(), true,
                                                         TAVRINUnits::SeparatorAlways);
            if (!index.data(TransactionTableModel::ConfirmedRole).toBool()) amount = "[" + amount + "]";
            QVERIFY2(fm.horizontalAdvance(date + "  " + amount) <= nTextWidth,
                     qPrintable(QString("%1 and %2 in %3 px").arg(date, amount).arg(nTextWidth)));
        }
    }

    /** The status bar's progress label shows each of its texts whole. */
    void statusLabel()
    {
        QLabel* label = window->findChild<QLabel*>("progressBarLabel");
        QVERIFY(label);
        for (const QString& text :
             {QString("Synchronising with network..."), QString("Connecting to peers..."),
              QString("Processing blocks on disk..."), QString("Indexing blocks on disk..."),
              QString("Reindexing blocks on disk..."), QString("Syncing Headers (99.9%)..."),
              QString("Receiving Mini Blocks...")}) {
            label->setText(text);
            QVERIFY2(label->sizeHint().width() <= label->width(),
                     qPrintable(QString("\"%1\": %2 in %3").arg(text).arg(label->sizeHint().width()).arg(label->width())));
        }
    }

    void verifyTab()
    {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "gotoVerifyMessageTab", Q_ARG(QString, QString())));
        Settle();
        SignVerifyMessageDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (SignVerifyMessageDialog* d = qobject_cast<SignVerifyMessageDialog*>(w)) dialog = d;
        }
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->width() >= 700 && dialog->height() >= 380);
        SaveShot(dialog, "textfit-verify.png");
        const QStringList faults = LabelFaults(dialog);
        dialog->close();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    void chooser()
    {
        Intro intro;
        intro.setDataDirectory(test::Home() + "/chosen");
        intro.show();
        QVERIFY(QTest::qWaitForWindowExposed(&intro));
        QLabel* freeSpace = intro.findChild<QLabel*>("freeSpace");
        QVERIFY(test::WaitFor([&] { return !freeSpace->text().isEmpty(); }, 30000));
        Settle();
        QVERIFY(intro.width() >= 674 && intro.height() >= 415);
        SaveShot(&intro, "textfit-chooser.png");
        const QStringList faults = LabelFaults(&intro);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
        // The free-space line sits below the path field, not under it.
        QWidget* path = intro.findChild<QWidget*>("dataDirectory");
        QVERIFY(freeSpace->mapTo(&intro, QPoint(0, 0)).y() >= path->mapTo(&intro, QPoint(0, path->height())).y());
    }

    /** In help mode the option list fills the window. */
    void helpWindow()
    {
        HelpMessageDialog help(nullptr, false);
        help.show();
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        Settle();
        SaveShot(&help, "textfit-help.png");
        QTextEdit* text = help.findChild<QTextEdit*>("helpMessage");
        QWidget* buttons = help.findChild<QWidget*>("okButton");
        QVERIFY(text && buttons);
        // All but the margins (12 a side) and the button row.
        QVERIFY2(text->width() >= help.width() - 2 * 12 - 2, qPrintable(QString::number(text->width())));
        QVERIFY2(text->height() >= help.height() - 2 * 12 - buttons->height() - 12,
                 qPrintable(QString::number(text->height())));
        const QStringList faults = LabelFaults(&help);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    void debugWindow()
    {
        RPCConsole* console = window->getDebugWindow();
        console->show();
        QVERIFY(QTest::qWaitForWindowExposed(console));
        // A peer of this program has introduced itself.
        peer = std::make_unique<test::LoopbackPeer>(fixture.Node().Port());
        QVERIFY(peer->connected() && peer->SendVersion(strSubVersion));
        QAbstractItemModel* peers = clientModel->getPeerTableModel();
        QVERIFY(test::WaitFor(
            [&] {
                return peers->rowCount() == 1 &&
                       peers->index(0, PeerTableModel::Subversion).data().toString() == QString::fromStdString(strSubVersion);
            },
            30000));
        QTabWidget* tabs = console->findChild<QTabWidget*>("tabWidget");
        QVERIFY(tabs);
        // Without a selected peer the peer table has the tab's width: each
        // column in view.
        tabs->setCurrentIndex(RPCConsole::TAB_PEERS);
        Settle();
        QTableView* peerTable = console->findChild<QTableView*>("peerWidget");
        QVERIFY(peerTable && peerTable->isVisible());
        QVERIFY2(peerTable->horizontalHeader()->length() <= peerTable->viewport()->width(),
                 qPrintable(QString("columns of %1 px in a view of %2 px")
                                .arg(peerTable->horizontalHeader()->length())
                                .arg(peerTable->viewport()->width())));
        const char* const names[] = {"info", "console", "traffic", "peers"};
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            Settle();
            SaveShot(console, QString("textfit-debug-%1.png").arg(names[tab]));
            const QStringList faults = Faults(console);
            QVERIFY2(faults.isEmpty(), qPrintable(QString(names[tab]) + ":\n" + faults.join("\n")));
        }

        // The console's times stay on one line.
        tabs->setCurrentIndex(RPCConsole::TAB_CONSOLE);
        Settle();
        QTextEdit* messages = console->findChild<QTextEdit*>("messagesWidget");
        QVERIFY(messages);
        int nTimes = 0;
        for (QTextBlock block = messages->document()->begin(); block.isValid(); block = block.next()) {
            QTextTable* table = QTextCursor(block).currentTable();
            if (!table || table->cellAt(QTextCursor(block)).column() != 0 || block.text().isEmpty()) continue;
            ++nTimes;
            QVERIFY(block.layout());
            QCOMPARE(block.layout()->lineCount(), 1);
        }
        QVERIFY(nTimes > 0);

        // The traffic legend's lines are drawn in their colours: green for
        // received, red for sent.
        tabs->setCurrentIndex(RPCConsole::TAB_GRAPH);
        Settle();
        struct Legend {
            const char* name;
            QRgb colour;
        };
        for (const Legend& legend : {Legend{"line", qRgb(0, 255, 0)}, Legend{"line_2", qRgb(255, 0, 0)}}) {
            QWidget* line = console->findChild<QWidget*>(legend.name);
            QVERIFY(line && line->isVisible());
            const QImage image = line->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int nColoured = 0, nGrey = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    if ((pixel & 0xffffff) == (legend.colour & 0xffffff)) ++nColoured;
                    if (qRed(pixel) == 159 && qGreen(pixel) == 159 && qBlue(pixel) == 159) ++nGrey;
                }
            }
            QVERIFY2(nColoured >= image.width(), legend.name);
            QCOMPARE(nGrey, 0);
        }
        console->hide();
    }

    /** The sync overlay over the window at its default size, with the
     *  wallet's pages and without a wallet: its texts fit without scrolling,
     *  its Hide button stays in view, and at 0.00% its bars show their
     *  groove, not a full bar. */
    void overlay()
    {
        OverlayAtDefaultSize(window.get(), "textfit-overlay-wallet.png");
        if (QTest::currentTestFailed()) return;

        ForceSetArg("-disablewallet", "1");
        QSettings().remove("nWindowPos");
        QSettings().remove("nWindowSize");
        TAVRINGUI node(platformStyle.get(), networkStyle.get());
        ForceSetArg("-disablewallet", "0");
        node.show();
        QVERIFY(QTest::qWaitForWindowExposed(&node));
        Settle();
        QVERIFY2(node.width() >= 850 && node.height() >= 550, qPrintable(QString("%1x%2").arg(node.width()).arg(node.height())));
        OverlayAtDefaultSize(&node, "textfit-overlay-node.png");
    }

    void coinControl()
    {
        CoinControlDialog dialog(platformStyle.get());
        dialog.setModel(walletModel.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const char* mode : {"radioListMode", "radioTreeMode"}) {
            dialog.findChild<QRadioButton*>(mode)->click();
            if (QTreeView* tree = dialog.findChild<QTreeView*>("treeWidget")) tree->expandAll();
            Settle();
            SaveShot(&dialog, QString("textfit-coincontrol-%1.png").arg(mode));
            const QStringList faults = Faults(&dialog);
            QVERIFY2(faults.isEmpty(), qPrintable(QString(mode) + ":\n" + faults.join("\n")));
        }
    }
};

TAVRIN_QTEST_MAIN(TextFitTests)

#include "textfit_tests.moc"
