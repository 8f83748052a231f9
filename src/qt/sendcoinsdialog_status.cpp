// The send page's reports: a send step's status as a message, and the
// refusal of a payment request during a send. Kept apart from the form code,
// since the node's interface header reads to uic like a form.
#include "sendcoinsdialog.h"

#include "TAVRINunits.h"
#include "optionsmodel.h"

#include "validation/ui_interface.h"
#include "validation/validation.h"

bool SendCoinsDialog::handlePaymentRequest(const SendCoinsRecipient& rv)
{
    // A request arriving during a send would be lost silently: refuse it and say so.
    if (!fPasteAllowed) {
        Q_EMIT message(tr("Send Coins"),
                       tr("A payment request arrived while a payment was being sent and was not taken. Please open it again."),
                       CClientUIInterface::MSG_WARNING);
        return false;
    }
    pasteEntry(rv);
    return true;
}

void SendCoinsDialog::processSendCoinsReturn(const WalletModel::SendCoinsReturn& sendCoinsReturn, const QString& msgArg)
{
    QString text;
    unsigned int style = CClientUIInterface::MSG_WARNING;
    switch (sendCoinsReturn.status) {
    case WalletModel::AddressInvalid:
        text = tr("The recipient address is not valid. Please recheck.");
        break;
    case WalletModel::AmountInvalid:
        text = tr("The amount to pay must be larger than 0.");
        break;
    case WalletModel::AmountOverBalance:
        text = tr("The amount exceeds your balance.");
        break;
    case WalletModel::AmountWithFeeOverBalance:
        text = tr("The total exceeds your balance when the %1 transaction fee is included.").arg(msgArg);
        break;
    case WalletModel::AddressDuplicate:
        text = tr("Duplicate address found: addresses should only be used once each.");
        break;
    case WalletModel::CreateFailed:
        text = tr("Transaction creation failed!");
        style = CClientUIInterface::MSG_ERROR;
        break;
    case WalletModel::CommitFailed:
        text = tr("The transaction was rejected with the following reason: %1").arg(sendCoinsReturn.reasonCommitFailed);
        style = CClientUIInterface::MSG_ERROR;
        break;
    case WalletModel::FeeTooHigh:
        text = tr("A fee higher than %1 is considered an absurdly high fee.")
                   .arg(TAVRINUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), maxTxFee));
        break;
    case WalletModel::RequestExpired:
        text = tr("Payment request expired.");
        style = CClientUIInterface::MSG_ERROR;
        break;
    case WalletModel::SendOk:
    default:
        return;
    }
    Q_EMIT message(tr("Send Coins"), "<p><font color='#00B0C4'>" + text + "</font></p>", style);
}
