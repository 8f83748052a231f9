// Texts that fit, in the windows a new user opens first, at their default
// sizes and in the font installed with the program's dependencies: the main
// window over the funded test wallet (each page, the status bar, the verify
// tab), the data-directory chooser, the help window, the debug window and the
// coin-control dialog. Every visible label must show its whole text, every
// table cell of the fixture's rows its whole text, and the help text fills
// its window. Screenshots of each window are saved in the build folder.
#include "qttest.h"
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
#include "qt/platformstyle.h"
#include "qt/rpcconsole.h"
#include "qt/signverifymessagedialog.h"
#include "qt/transactiontablemodel.h"
#include "qt/utilitydialog.h"
#include "qt/walletmodel.h"
#include "wallet/wallet.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextTable>
#include <QTreeView>

#include <memory>

namespace {

void SaveShot(QWidget* w, const QString& name)
{
    const QString path = QDir::current().absoluteFilePath(name);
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
 *  advance in the cell's font against the column, less the style's text
 *  margins, a check box, an icon and the tree's indentation. */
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
            int nAvailable = nWidth - 2 * nMargin;
            if (index.data(Qt::CheckStateRole).isValid()) nAvailable -= nIndicator + 2 * nMargin;
            if (!index.data(Qt::DecorationRole).isNull()) nAvailable -= nIcon + 2 * nMargin;
            if (tree && col == tree->header()->logicalIndex(0)) {
                nAvailable -= tree->indentation() * (nDepth + (tree->rootIsDecorated() ? 1 : 0));
            }
            const int nText = QFontMetrics(font).horizontalAdvance(text);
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
        QVERIFY(fixture.Start(110));
        // The platform style a user gets by default.
        platformStyle.reset(PlatformStyle::instantiate(QString::fromStdString(TAVRINGUI::DEFAULT_UIPLATFORM)));
        networkStyle.reset(NetworkStyle::instantiate("regtest"));
        options = std::make_unique<OptionsModel>(nullptr, true);
        clientModel = std::make_unique<ClientModel>(options.get());
        walletModel = std::make_unique<WalletModel>(platformStyle.get(), fixture.Wallet(), options.get());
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

        // The history held the fixture's rows.
        Go("gotoHistoryPage");
        QTableView* history = nullptr;
        for (QTableView* view : window->findChildren<QTableView*>()) {
            if (view->isVisible() && view->model() && view->model()->rowCount() >= 110) history = view;
        }
        QVERIFY(history);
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
        QTabWidget* tabs = console->findChild<QTabWidget*>("tabWidget");
        QVERIFY(tabs);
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
