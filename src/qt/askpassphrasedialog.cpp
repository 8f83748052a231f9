/*
 * Asks for wallet passphrases in one dialog with modes to encrypt, unlock, decrypt or change. The
 * constructor hides the fields a mode does not need, textChanged keeps OK disabled until the
 * needed ones are filled, and accept moves the texts into secure strings, blanks the fields and
 * calls the wallet model, which setModel must have supplied. Since the fields are blanked before
 * the outcome is known, a failure that leaves the dialog open means typing again. Key presses in
 * the fields and in the dialog feed one shared Caps Lock guess that drives the warning label.
 */
#include "askpassphrasedialog.h"
#include "ui_askpassphrasedialog.h"

#include "walletmodel.h"

#include "base/cleanse.h"
#include "base/datadir.h"
#include "base/secure.h"
#include "wallet/db.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>

/** The longest passphrase a field takes. */
static const int MAX_PASSPHRASE_SIZE = 1024;

/** The old wallet logs kept aside and the originals salvages saved, which
 *  may still hold unencrypted keys, as a paragraph of the encryption's
 *  message; empty when there are none. */
static QString LogsAsideNote()
{
    const std::string strNote = KeysMayRemainAside(GetDataDir());
    // Escaped because it is placed in a rich-text message, where characters such as < and & would
    // be read as markup.
    return strNote.empty() ? QString() : "<br><br>" + QString::fromStdString(strNote).toHtmlEscaped();
}

/** Overwrites the field's text with blanks, then empties it. Qt's own buffers
 *  of earlier texts are out of our reach. */
static void SecureClearQLineEdit(QLineEdit* edit)
{
    // The blanks match the old length, so 12 characters become 12 blanks. Both calls make the
    // field emit textChanged, so OK is disabled as a side effect.
    edit->setText(QString(" ").repeated(edit->text().size()));
    edit->clear();
}

/** The field's text as UTF-8, up to its first NUL, into a secure string; the
 *  intermediate copy is wiped before it is released. */
static void TakePassphrase(const QLineEdit* edit, SecureString& out)
{
    QByteArray utf8 = edit->text().toUtf8();
    // strnlen stops at the first NUL and never reads past the array's size. A text with a NUL at
    // its start thus gives an empty passphrase although the field is not empty.
    out.assign(utf8.constData(), strnlen(utf8.constData(), static_cast<size_t>(utf8.size())));
    // The array is not shared, so data() makes no copy and the wipe reaches the very bytes that
    // were read.
    memory_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
}

// The first field takes the current passphrase, the second and third the new one and its
// repetition. Each mode shows only those it needs.
AskPassphraseDialog::AskPassphraseDialog(Mode _mode, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::AskPassphraseDialog), mode(_mode),
      model(nullptr), capsLockOn(false)
{
    ui->setupUi(this);

    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        edit->setMinimumSize(edit->sizeHint());
        // The limit counts UTF-16 units, not bytes: 1024 letters é become 2048 bytes in UTF-8.
        edit->setMaxLength(MAX_PASSPHRASE_SIZE);
        // The focused field receives the key presses, so the dialog has to watch them through a
        // filter to judge Caps Lock.
        edit->installEventFilter(this);
    }

    switch (mode) {
    case Encrypt:
        ui->warningLabel->setText(tr("Enter the new passphrase to the wallet.<br/>Please use a passphrase of <b>ten or more random characters</b>, or <b>eight or more words</b>."));
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        setWindowTitle(tr("Encrypt Wallet"));
        break;
    case Unlock:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Unlock Wallet"));
        break;
    case Decrypt:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to decrypt the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Decrypt wallet"));
        break;
    case ChangePassphrase:
        setWindowTitle(tr("Change Passphrase"));
        ui->warningLabel->setText(tr("Enter the old passphrase and the new passphrase then press OK."));
        break;
    }
    // No signal has fired yet, so this direct call makes OK start out disabled.
    textChanged();
    connect(ui->passEdit1, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit2, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit3, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    // Must come before the delete: it writes to the fields, and their signals call textChanged,
    // which uses ui as well.
    secureClearPassFields();
    delete ui;
}

void AskPassphraseDialog::setModel(WalletModel* _model)
{
    // Only stored, never deleted here. While it is null, accept does nothing.
    model = _model;
}

// Closes the dialog only in the branches that call QDialog::accept or reject; the others leave it
// open for another try.
void AskPassphraseDialog::accept()
{
    if (!model) return;

    SecureString oldpass, newpass1, newpass2;
    // Room is set aside first, so that a passphrase of up to 1024 bytes is copied in without the
    // string having to grow.
    oldpass.reserve(MAX_PASSPHRASE_SIZE);
    newpass1.reserve(MAX_PASSPHRASE_SIZE);
    newpass2.reserve(MAX_PASSPHRASE_SIZE);
    // All three are read whatever the mode; a field the mode hides simply gives an empty string.
    TakePassphrase(ui->passEdit1, oldpass);
    TakePassphrase(ui->passEdit2, newpass1);
    TakePassphrase(ui->passEdit3, newpass2);

    // Done before any message box or wallet call, so the passphrases do not sit in the widgets
    // while those run.
    secureClearPassFields();

    switch (mode) {
    case Encrypt: {
        // textChanged already asks for filled fields, but a text that begins with a NUL passes
        // there and arrives here empty.
        if (newpass1.empty() || newpass2.empty()) {
            // Nothing entered: the dialog stays.
            break;
        }
        const QMessageBox::StandardButton retval = QMessageBox::question(
            this, tr("Confirm Wallet Encryption"),
            tr("<b>WARNING</b>: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR TAVRINS</b>!") +
                "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        // Anything but Yes, including closing the question, gives up the whole dialog. Cancel is
        // the default button, so a stray Enter encrypts nothing.
        if (retval != QMessageBox::Yes) {
            QDialog::reject();
            break;
        }
        // Unlike a refusal, a mismatch keeps the dialog open, with its fields now blank.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        // Failures without a reason of the wallet's own keep the general one.
        QString strFailure = tr("Wallet encryption failed due to an internal error. Your wallet was not encrypted.");
        // The wallet model gets the general text and can replace it with a reason of its own; it
        // is shown only for the outcomes that are neither Encrypted nor RewritePending.
        const WalletModel::EncryptionOutcome outcome = model->encryptWallet(newpass1, &strFailure);
        if (outcome == WalletModel::Encrypted) {
            QMessageBox::critical(
                this, tr("Wallet Encrypted"),
                "<qt>" +
                    tr("%1 will close now to finish the encryption process. Remember that encrypting your wallet cannot fully protect your TAVRINs from being stolen by malware infecting your computer.")
                        .arg(tr("TAVRIN Core")) +
                    "<br><br><b>" +
                    tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the newly generated, encrypted wallet file. For security reasons, previous backups of the unencrypted wallet file will become useless as soon as you start using the new, encrypted wallet.") +
                    "</b>" + LogsAsideNote() + "</qt>");
            // This only tells the event loops to end, so the code after it still runs and the
            // dialog closes normally.
            QCoreApplication::quit();
        } else if (outcome == WalletModel::RewritePending) {
            // The wallet matches its file, so the application runs on until
            // the rewrite is done.
            QMessageBox::critical(
                this, tr("Wallet encryption unfinished"),
                "<qt>" +
                    tr("Your wallet is now encrypted with this passphrase: keep it, the wallet cannot be opened without it.") +
                    "<br><br>" +
                    tr("But the wallet file could not be rewritten (is the disk full?), so old unencrypted keys may remain in it until the rewrite succeeds. Free some disk space, then restart %1 (the rewrite is tried again at each start), or call encryptwallet again with the same passphrase in the debug console.")
                        .arg(tr("TAVRIN Core")) +
                    "</qt>");
        } else {
            QMessageBox::critical(this, tr("Wallet encryption failed"), strFailure);
        }
        // Reached after each of the three outcomes, so even a failed encryption closes the dialog
        // once its message has been read.
        QDialog::accept();
    } break;
    case Unlock:
        // The false asks for the unlocked state. A wrong passphrase leaves the dialog open for
        // another attempt.
        if (!model->setWalletLocked(false, oldpass)) {
            QMessageBox::critical(this, tr("Wallet Unlock Failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        } else {
            QDialog::accept();
        }
        break;
    case Decrypt:
        if (!model->setWalletEncrypted(false, oldpass)) {
            // The wallet model offers no decryption, whatever the passphrase.
            QMessageBox::critical(this, tr("Wallet decryption failed"), tr("Decrypting the wallet is not supported."));
        } else {
            QDialog::accept();
        }
        break;
    case ChangePassphrase:
        // Checked before the wallet is asked, so a typing slip in the new passphrase changes
        // nothing.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        // Only success closes the dialog; after the other two results the old passphrase is still
        // the valid one.
        switch (model->changeWalletPassphrase(oldpass, newpass1)) {
        case WalletModel::PassphraseChanged:
            QMessageBox::information(this, tr("Wallet Encrypted"), tr("Wallet passphrase was successfully changed."));
            QDialog::accept();
            break;
        case WalletModel::PassphraseIncorrect:
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
            break;
        case WalletModel::PassphraseNotSaved:
            // The dialog stays, for a try once the disk has room.
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("The new passphrase could not be saved (is the disk full?); the old passphrase still applies."));
            break;
        }
        break;
    }
}

// Tests only that the needed fields are filled. Whether the two new passphrases agree is left to
// accept, which can explain the mismatch in a message.
void AskPassphraseDialog::textChanged()
{
    bool acceptable = false;
    switch (mode) {
    case Encrypt:
        acceptable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    case Unlock:
    case Decrypt:
        acceptable = !ui->passEdit1->text().isEmpty();
        break;
    case ChangePassphrase:
        acceptable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                     !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

bool AskPassphraseDialog::event(QEvent* event)
{
    // Caps Lock pressed while the dialog itself has the key events.
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        // The real state of the key is not queried: the flag starts as off and flips with each
        // press. If Caps Lock was on from the start the flag is wrong at first, until a typed
        // letter lets eventFilter correct it.
        if (ke->key() == Qt::Key_CapsLock) capsLockOn = !capsLockOn;
        if (capsLockOn)
            ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
        else
            ui->capsLabel->clear();
    }
    // Passed on in any case, since the base class handles the other events and keys such as
    // Escape.
    return QDialog::event(event);
}

bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    // Caps Lock is guessed from the letters typed: a lower-case letter with
    // Shift, or an upper-case one without, means it is on.
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        const QString str = ke->text();
        // Keys without text, such as Shift or the arrows, say nothing about Caps Lock and leave
        // the guess alone.
        if (str.length() != 0) {
            const QChar* psz = str.unicode();
            const bool fShift = (ke->modifiers() & Qt::ShiftModifier) != 0;
            // For example, an 'a' typed with Shift or an 'A' without it turns the warning on, and
            // an 'a' without Shift turns it off. A '7' is no letter and changes nothing.
            if ((fShift && *psz >= 'a' && *psz <= 'z') || (!fShift && *psz >= 'A' && *psz <= 'Z')) {
                capsLockOn = true;
                ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
            } else if (psz->isLetter()) {
                capsLockOn = false;
                ui->capsLabel->clear();
            }
        }
    }
    // Returning true here would swallow the key press before the field saw it, so the base class's
    // answer is used.
    return QDialog::eventFilter(object, event);
}

// Clears hidden fields too, so callers need not know the mode.
void AskPassphraseDialog::secureClearPassFields()
{
    SecureClearQLineEdit(ui->passEdit1);
    SecureClearQLineEdit(ui->passEdit2);
    SecureClearQLineEdit(ui->passEdit3);
}
