// The passphrase dialog leaves no copy of a passphrase in a freed heap block:
// its fields are set from strings the test holds, OK is pressed, the message
// box answered, and the dialog destroyed while every freed block is searched
// for the passphrase in UTF-8 and in UTF-16.
#include "qt/askpassphrasedialog.h"
#include "qt/walletmodel.h"
#include "wallet/wallet.h"

#include "freed_block_search.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_freed_heap";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

TEST(FreedHeapPassphrase, NoCopyAfterOkAndDestruction)
{
    App();
    CWallet wallet;
    auto model = std::make_unique<WalletModel>(nullptr, &wallet, nullptr);

    // 40 bytes; the needles are its first 32 bytes in each encoding.
    const QString passphrase = "correct horse battery staple and more 40";
    ASSERT_EQ(passphrase.toUtf8().size(), 40);
    const QByteArray utf8 = passphrase.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(passphrase.utf16()), passphrase.size() * 2);

    auto dialog = std::make_unique<AskPassphraseDialog>(AskPassphraseDialog::Unlock, nullptr);
    dialog->setModel(model.get());
    dialog->findChild<QLineEdit*>("passEdit1")->setText(passphrase);

    int nBoxes = 0;
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            nBoxes++;
            box->button(QMessageBox::Ok)->click();
        }
    });
    answerer.start();

    FreedBlockSearch search({reinterpret_cast<const unsigned char*>(utf8.constData()),
                             reinterpret_cast<const unsigned char*>(utf16.constData())});
    // An unencrypted wallet refuses the unlock: the passphrase went all the way.
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->setEnabled(true);
    dialog->accept();
    dialog.reset();
    search.Stop();
    answerer.stop();

    EXPECT_EQ(nBoxes, 1);
    EXPECT_GT(search.Searched(), 0u);
    EXPECT_EQ(search.Found(), 0u);
}

} // namespace
