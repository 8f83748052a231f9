/*
 * Keeps a copy of the wallet's address book, sorted by address text, and serves it to Qt views as
 * a table of labels and addresses. Reading cells uses the copy, while setData, addRow and
 * removeRows check their input and write to the wallet under cs_wallet without touching the rows.
 * The rows follow later, when a notice reaches updateEntry, which finds the place by bisection and
 * tells the views. Indexes carry a pointer to their row object, so they must not be used after
 * that row is removed. setData and addRow leave their outcome in editResult, which the next of
 * these calls overwrites.
 */
#include "addresstablemodel.h"

#include "guiutil.h"
#include "walletmodel.h"

#include "base/sync.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "wallet/wallet.h"

#include <QDebug>
#include <QFont>

#include <algorithm>
#include <memory>
#include <stdexcept>

// The address book page also uses these two as filter texts, so neither may contain the other.
const QString AddressTableModel::Send = "S";
const QString AddressTableModel::Receive = "R";

/** One cached row. A hidden row is counted, but the page's filter keeps it out of sight. */
struct AddressTableEntry {
    enum Kind {
        SendingEntry,
        ReceivingEntry,
        HiddenEntry
    };

    Kind kind;
    QString label;
    QString address;

    AddressTableEntry(Kind _kind, const QString& _label, const QString& _address)
        : kind(_kind), label(_label), address(_address)
    {
    }
};

/** Orders rows by their address text; also compares a row with a bare text. */
struct AddressTableEntryLessThan {
    // Sorting and both searches must use this same order, which is QString's case-sensitive
    // comparison; otherwise the bisection would miss rows.
    bool operator()(const std::unique_ptr<AddressTableEntry>& a, const std::unique_ptr<AddressTableEntry>& b) const
    {
        return a->address < b->address;
    }
    // The mixed forms serve the searches: lower_bound asks whether a row is less than the text,
    // upper_bound whether the text is less than a row.
    bool operator()(const std::unique_ptr<AddressTableEntry>& a, const QString& b) const { return a->address < b; }
    bool operator()(const QString& a, const std::unique_ptr<AddressTableEntry>& b) const { return a < b->address; }
};

/** The kind of a book entry from its purpose and whether the destination is the wallet's. */
static AddressTableEntry::Kind translateTransactionType(const QString& strPurpose, bool isMine)
{
    // "send" and "receive" decide alone; ownership counts only where the purpose says nothing. For
    // example, "unknown" with isMine true gives a receiving row and with isMine false a sending
    // row, while a purpose such as "refund" gives a hidden row either way.
    if (strPurpose == "send") return AddressTableEntry::SendingEntry;
    if (strPurpose == "receive") return AddressTableEntry::ReceivingEntry;
    if (strPurpose == "unknown" || strPurpose == "") return isMine ? AddressTableEntry::ReceivingEntry : AddressTableEntry::SendingEntry;
    return AddressTableEntry::HiddenEntry;
}

/** The row cache, sorted by address text; each row lives on its own, so a
 *  model index's pointer stays valid while others come and go. */
class AddressTablePriv
{
public:
    CWallet* wallet;
    std::vector<std::unique_ptr<AddressTableEntry>> entries;
    // Needed for the model's protected begin and end calls, which the friend declaration in
    // AddressTableModel opens to this class.
    AddressTableModel* owner;

    AddressTablePriv(CWallet* _wallet, AddressTableModel* _owner) : wallet(_wallet), owner(_owner) {}

    // Loads the whole book without any model signal, so it is fit only for the time before a view
    // is attached; the constructor is its one caller.
    void refreshAddressTable()
    {
        entries.clear();
        {
            // Held over the whole loop, so that the map cannot change under the iteration.
            LOCK(wallet->cs_wallet);
            for (const std::pair<const CTxDestination, CAddressBookData>& item : wallet->mapAddressBook) {
                const CTAVRINAddress address(item.first);
                // Any answer other than NOT_MINE counts as the wallet's own.
                const bool fMine = ::IsMine(*wallet, item.first, SIGVERSION_LEGACY) != NOT_MINE;
                const AddressTableEntry::Kind kind =
                    translateTransactionType(QString::fromStdString(item.second.purpose), fMine);
                entries.push_back(std::make_unique<AddressTableEntry>(
                    kind, QString::fromStdString(item.second.name), QString::fromStdString(address.ToString())));
            }
        }
        // The book is ordered by destination, not by address text; the
        // bisection of updateEntry needs the latter.
        std::sort(entries.begin(), entries.end(), AddressTableEntryLessThan());
    }

    // Applies one notice to the cache. The two bounds enclose the rows with this address: with
    // rows A, C and E, the text C gives 1 and 2, so the row is present, while D gives 2 and 2, so
    // it is absent and would be inserted at 2, which keeps the order.
    void updateEntry(const QString& address, const QString& label, bool isMine, const QString& purpose, int status)
    {
        auto lower = std::lower_bound(entries.begin(), entries.end(), address,
                                      AddressTableEntryLessThan());
        auto upper = std::upper_bound(entries.begin(), entries.end(), address,
                                      AddressTableEntryLessThan());
        const int lowerIndex = static_cast<int>(lower - entries.begin());
        const int upperIndex = static_cast<int>(upper - entries.begin());
        const bool inModel = lower != upper;
        const AddressTableEntry::Kind newKind = translateTransactionType(purpose, isMine);

        switch (status) {
        case CT_NEW:
            // A notice that does not fit the cache is logged and dropped. Inserting here would
            // give two rows for one address.
            if (inModel) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model";
                break;
            }
            // Qt requires the begin call before the data change and the end call after it, since
            // views and proxies adjust their own row maps in between. The insertion also
            // invalidates both iterators, so the row number is taken beforehand.
            owner->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex);
            entries.insert(lower, std::make_unique<AddressTableEntry>(newKind, label, address));
            owner->endInsertRows();
            break;
        case CT_UPDATED:
            if (!inModel) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model";
                break;
            }
            (*lower)->kind = newKind;
            (*lower)->label = label;
            // The address, and with it the position, stays the same. The kind may have changed,
            // and this signal lets the page's proxy filter the row again.
            owner->emitDataChanged(lowerIndex);
            break;
        case CT_DELETED:
            if (!inModel) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model";
                break;
            }
            // Qt wants the last row inclusive: bounds 1 and 2 remove rows 1 to 1.
            owner->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            // The row object is freed here, and a plain index that still points to it becomes
            // dangling.
            entries.erase(lower, upper);
            owner->endRemoveRows();
            break;
        }
    }

    int size() { return static_cast<int>(entries.size()); }

    // Answers null outside the table, which lets index and removeRows pass on row numbers they
    // have not checked.
    AddressTableEntry* index(int idx)
    {
        if (idx >= 0 && idx < size()) return entries[idx].get();
        return nullptr;
    }
};

// The table is filled right here under the wallet's lock, so the wallet must be non-null and
// already hold its address book.
AddressTableModel::AddressTableModel(CWallet* _wallet, WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent), wallet(_wallet), priv(nullptr), editResult(EditOk)
{
    columns << tr("Label") << tr("Address");
    priv = new AddressTablePriv(wallet, this);
    priv->refreshAddressTable();
}

AddressTableModel::~AddressTableModel()
{
    delete priv;
}

// A flat table: the rows hang under the root alone, so that views and
// model checkers see no children below a cell.
int AddressTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return priv->size();
}

int AddressTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return columns.length();
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();

    // The pointer was stored by index(), so only this model's own indexes may come in. An index of
    // the page's proxy has to go through mapToSource first.
    AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case LabelColumn:
            // The placeholder is for display only; editors and the export ask for the edit role
            // and get the real, empty label.
            if (rec->label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return rec->label;
        case AddressColumn:
            return rec->address;
        }
    } else if (role == Qt::FontRole) {
        if (index.column() == AddressColumn) return GUIUtil::fixedPitchFont();
        return QFont();
    } else if (role == KindRole) {
        switch (rec->kind) {
        case AddressTableEntry::SendingEntry:
            return Send;
        case AddressTableEntry::ReceivingEntry:
            return Receive;
        // A hidden row gives no value, so it matches neither filter text.
        default:
            break;
        }
    }
    return QVariant();
}

// True means that the change was passed to the wallet, not that the row has changed. No
// dataChanged is emitted here, because updateEntry does that when the notice arrives.
bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid()) return false;
    AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());
    const std::string strPurpose = (rec->kind == AddressTableEntry::SendingEntry ? "send" : "receive");
    editResult = EditOk;

    if (role != Qt::EditRole) return false;

    // Held from the checks to the write, so that the duplicate test still holds when the entry is
    // stored.
    LOCK(wallet->cs_wallet);
    const CTxDestination curAddress = CTAVRINAddress(rec->address.toStdString()).Get();
    if (index.column() == LabelColumn) {
        // False with EditUnchanged tells the caller that there was nothing to write, as distinct
        // from a failure.
        if (rec->label == value.toString()) {
            editResult = EditUnchanged;
            return false;
        }
        // A false result counts as an error only for a wallet backed by a file.
        if (!wallet->SetAddressBook(curAddress, value.toString().toStdString(), strPurpose) && wallet->fFileBacked) {
            qWarning() << "AddressTableModel::setData: the address book could not be written to the wallet file";
            editResult = EditWriteFailed;
            return false;
        }
    } else if (index.column() == AddressColumn) {
        const CTxDestination newAddress = CTAVRINAddress(value.toString().toStdString()).Get();
        if (boost::get<CNoDestination>(&newAddress)) {
            editResult = EditAddressInvalid;
            return false;
        }
        // Destinations are compared rather than texts, as the book is keyed by destination.
        if (newAddress == curAddress) {
            editResult = EditUnchanged;
            return false;
        }
        // Any entry of the book, of whatever kind, makes the new address a duplicate.
        if (wallet->mapAddressBook.count(newAddress)) {
            editResult = EditAddressDuplicate;
            return false;
        }
        // Only sending rows can move to another address; flags offers no address editing on
        // receiving rows.
        if (rec->kind == AddressTableEntry::SendingEntry) {
            // The label from the book, not from the row: a label edit just
            // written is not in the row until its notice arrives.
            const auto mi = wallet->mapAddressBook.find(curAddress);
            const std::string strLabel =
                mi != wallet->mapAddressBook.end() ? mi->second.name : rec->label.toStdString();
            // The address is the book's key, so changing it means deleting one entry and adding
            // another. The deletion invalidates mi, which is why the label was copied first.
            const bool fDeleted = wallet->DelAddressBook(curAddress);
            const bool fWritten = wallet->SetAddressBook(newAddress, strLabel, strPurpose);
            if ((!fDeleted || !fWritten) && wallet->fFileBacked) {
                qWarning() << "AddressTableModel::setData: the address book could not be written to the wallet file";
                editResult = EditWriteFailed;
                return false;
            }
        }
    }
    return true;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
        return columns[section];
    return QVariant();
}

// Hidden rows can be selected but not edited, and an invalid index gets no flags at all.
Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());

    Qt::ItemFlags retval = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Labels of sending and receiving rows, and addresses of sending rows, may be edited.
    if ((rec->kind == AddressTableEntry::SendingEntry && (index.column() == LabelColumn || index.column() == AddressColumn)) ||
        (rec->kind == AddressTableEntry::ReceivingEntry && index.column() == LabelColumn)) {
        retval |= Qt::ItemIsEditable;
    }
    return retval;
}

// The row object goes into the index, so data, setData and flags reach it without a search. A row
// outside the table gives an invalid index.
QModelIndex AddressTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid()) return QModelIndex();
    AddressTableEntry* data = priv->index(row);
    if (data) return createIndex(row, column, data);
    return QModelIndex();
}

// After the constructor's load this is the one way in which rows change.
void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine,
                                    const QString& purpose, int status)
{
    priv->updateEntry(address, label, isMine, purpose, status);
}

QString AddressTableModel::addRow(const QString& type, const QString& label, const QString& address)
{
    const std::string strLabel = label.toStdString();
    // Used as given only for Send; a Receive entry replaces it with the address of the new key,
    // whatever was passed in.
    std::string strAddress = address.toStdString();

    editResult = EditOk;

    if (type == Send) {
        if (!walletModel->validateAddress(address)) {
            editResult = EditAddressInvalid;
            return QString();
        }
        {
            LOCK(wallet->cs_wallet);
            if (wallet->mapAddressBook.count(CTAVRINAddress(strAddress).Get())) {
                editResult = EditAddressDuplicate;
                return QString();
            }
        }
    } else if (type == Receive) {
        // A new receiving address from the key pool; the lock is not held,
        // since the passphrase may be asked for.
        // A key that could not be written (a full disk), or a pool record
        // that cannot be read (a damaged file), is no key to hand out.
        CPubKey newKey;
        try {
            // The first try needs no passphrase if the pool can supply a key. Only when it fails
            // is the user asked to unlock, and then the pool is tried once more.
            if (!wallet->GetKeyFromPool(newKey)) {
                // The context has to stay alive over the second try, since it keeps the wallet
                // unlocked for it.
                WalletModel::UnlockContext ctx(walletModel->requestUnlock());
                if (!ctx.isValid()) {
                    editResult = EditUnlockFailed;
                    return QString();
                }
                if (!wallet->GetKeyFromPool(newKey)) {
                    editResult = EditKeyFailed;
                    return QString();
                }
            }
        } catch (const std::runtime_error& e) {
            qWarning() << "AddressTableModel::addRow:" << e.what();
            editResult = EditKeyFailed;
            return QString();
        }
        strAddress = CTAVRINAddress(newKey.GetID()).ToString();
    } else {
        return QString();
    }

    {
        LOCK(wallet->cs_wallet);
        // The purpose stored here is what translateTransactionType later turns back into the row's
        // kind.
        if (!wallet->SetAddressBook(CTAVRINAddress(strAddress).Get(), strLabel, (type == Send ? "send" : "receive")) &&
            wallet->fFileBacked) {
            qWarning() << "AddressTableModel::addRow: the address book could not be written to the wallet file";
            editResult = EditWriteFailed;
            return QString();
        }
    }
    // The row does not exist yet at this point; a caller that wants to show it has to wait for
    // rowsInserted.
    return QString::fromStdString(strAddress);
}

bool AddressTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    Q_UNUSED(parent);
    // Null for a row outside the table, and refused below.
    AddressTableEntry* rec = priv->index(row);
    // Only one row at a time, and never an own receiving address.
    if (count != 1 || !rec || rec->kind == AddressTableEntry::ReceivingEntry) return false;
    LOCK(wallet->cs_wallet);
    // There are no beginRemoveRows and endRemoveRows around this, because the row stays until
    // updateEntry handles the deletion notice and makes those calls.
    if (!wallet->DelAddressBook(CTAVRINAddress(rec->address.toStdString()).Get()) && wallet->fFileBacked) {
        qWarning() << "AddressTableModel::removeRows: the address book could not be written to the wallet file";
        return false;
    }
    return true;
}

QString AddressTableModel::labelForAddress(const QString& address) const
{
    LOCK(wallet->cs_wallet);
    // Looked up by destination in the wallet's own map, so a label just written is found even
    // before its row has caught up.
    const CTxDestination dest = CTAVRINAddress(address.toStdString()).Get();
    const auto mi = wallet->mapAddressBook.find(dest);
    if (mi != wallet->mapAddressBook.end()) return QString::fromStdString(mi->second.name);
    return QString();
}

int AddressTableModel::lookupAddress(const QString& address) const
{
    // Searches the cached rows from the top for the exact text and stops at the first hit. An
    // entry just added is therefore not found until its notice arrives. The row returned is this
    // model's, not that of a sorted view.
    const QModelIndexList lst = match(index(0, AddressColumn, QModelIndex()), Qt::EditRole, address, 1, Qt::MatchExactly);
    if (lst.isEmpty()) return -1;
    return lst.at(0).row();
}

void AddressTableModel::emitDataChanged(int idx)
{
    // Both corners lie in the same row; with two columns the range runs from column 0 to column 1.
    Q_EMIT dataChanged(index(idx, 0, QModelIndex()), index(idx, columns.length() - 1, QModelIndex()));
}
