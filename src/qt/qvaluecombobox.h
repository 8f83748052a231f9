// A combo box whose value is the data of the current item under a role (the
// user role unless changed), so that a data-widget mapper binds the value and
// not the text shown. GUI thread only.
#ifndef TAVRIN_QT_QVALUECOMBOBOX_H
#define TAVRIN_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    /** The current item's data under the role; invalid without a current item. */
    QVariant value() const;
    /** Selects the first item holding exactly the value; none when no item does. */
    void setValue(const QVariant& value);

    /** The role that holds the values. */
    void setRole(int role);

Q_SIGNALS:
    void valueChanged();

private:
    int role;

private Q_SLOTS:
    void handleSelectionChanged(int idx);
};

#endif // TAVRIN_QT_QVALUECOMBOBOX_H
