// The amount entry field driven offscreen with typed keys: units, steps,
// keystroke checks, the invalid colour and the value property.
#include "qttest.h"

#include "qt/TAVRINamountfield.h"
#include "qt/TAVRINunits.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QSignalSpy>

namespace {

// The thousands separator in the expected texts: 1500 shows as "1", this character, "500".
const QChar THIN_SPACE(0x2009);

// The tests share `field`. A test that works on the field calls Reset() first, so no text, unit or
// step size carries over from the test before.
class AmountFieldTests : public QObject
{
    Q_OBJECT

    TAVRINAmountField* field = nullptr;

    // Looked up afresh on each call, since a pointer kept across Reset() would point into the
    // deleted field.
    QAbstractSpinBox* Box() { return field->findChild<QAbstractSpinBox*>(); }
    QLineEdit* Edit() { return Box()->findChild<QLineEdit*>(); }
    QString Text() { return Edit()->text(); }

    /** A fresh field in TVN, shown and focused. */
    void Reset()
    {
        // Null before the first test, where delete does nothing; afterwards this frees the field
        // of the test before.
        delete field;
        field = new TAVRINAmountField();
        field->show();
        QVERIFY(QTest::qWaitForWindowExposed(field));
        field->activateWindow();
        Box()->setFocus();
    }

    /** Whether a key step up or down is offered: the key changes the value. */
    bool Steps(Qt::Key key)
    {
        QSignalSpy spy(field, &TAVRINAmountField::valueChanged);
        const QString before = Text();
        QTest::keyClick(Box(), key);
        // Read before the text is put back, so that a signal from the restoring is not counted as
        // a step.
        const bool fStepped = spy.count() > 0;
        // With the old text back, a second call for the other key starts from the same amount.
        Edit()->setText(before);
        return fStepped;
    }

private Q_SLOTS:
    // Reset() frees the earlier fields; the last one is left for here.
    void cleanupTestCase() { delete field; }

    void unitChangeKeepsTheAmount()
    {
        Reset();
        QTest::keyClicks(Box(), "1.5");
        QCOMPARE(Text(), QString("1.5"));
        bool valid = false;
        // One TVN is 100000000 of the smallest units, so 1.5 gives 150000000.
        QCOMPARE(field->value(&valid), CAmount(150000000));
        QVERIFY(valid);
        field->setDisplayUnit(TAVRINUnits::mTVN);
        // The same 150000000 at 100000 to the mTVN is 1500, written with five decimals.
        QCOMPARE(Text(), QString("1") + THIN_SPACE + "500.00000");
        QCOMPARE(field->value(), CAmount(150000000));

        // Text that does not parse (set behind the keystroke check) is dropped.
        Edit()->setText("1.2.3");
        field->setDisplayUnit(TAVRINUnits::uTVN);
        QCOMPARE(Text(), QString());
        // An empty field also reads as 0; the flag is what tells it from an entered zero.
        QCOMPARE(field->value(&valid), CAmount(0));
        QVERIFY(!valid);

        // The combo box's tool tip follows the unit.
        QComboBox* combo = field->findChild<QComboBox*>();
        QCOMPARE(combo->toolTip(), TAVRINUnits::description(TAVRINUnits::uTVN));
        field->clear();
        // clear() also goes back to the first unit, TVN, and the tool tip has to follow that
        // change too.
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(combo->toolTip(), TAVRINUnits::description(TAVRINUnits::TVN));
    }

    void stepsAndTheirLimits()
    {
        Reset();
        QSignalSpy spy(field, &TAVRINAmountField::valueChanged);
        // An empty field steps as if it held 0, and the default step is 100000 smallest units, or
        // 0.001 TVN.
        Box()->stepBy(1);
        QCOMPARE(Text(), QString("0.00100000"));
        QCOMPARE(spy.count(), 1);
        // Five steps down from 0.001 would give -0.004; the result stops at 0.
        Box()->stepBy(-5);
        QCOMPARE(Text(), QString("0.00000000"));
        // The step size counts in smallest units, so three steps of 7 from 0 make 21.
        field->setSingleStep(7);
        Box()->stepBy(3);
        QCOMPARE(field->value(), CAmount(21));

        const CAmount max = TAVRINUnits::maxMoney();
        field->setValue(max - 1);
        // 1000 steps of 7 would go 6999 past the maximum, so the value is held at the maximum.
        Box()->stepBy(1000);
        QCOMPARE(field->value(), max);
        QCOMPARE(Text(), TAVRINUnits::format(TAVRINUnits::TVN, max, false, TAVRINUnits::SeparatorAlways));
    }

    void stepsOffered_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fReadOnly");
        QTest::addColumn<bool>("fUp");
        QTest::addColumn<bool>("fDown");
        const QString max = TAVRINUnits::format(TAVRINUnits::TVN, TAVRINUnits::maxMoney(), false,
                                                TAVRINUnits::SeparatorAlways);
        QTest::newRow("empty: up only") << "" << false << true << false;
        QTest::newRow("zero: up only") << "0" << false << true << false;
        QTest::newRow("an amount: both") << "3.5" << false << true << true;
        QTest::newRow("the largest amount: down only") << max << false << false << true;
        QTest::newRow("text that does not parse: none") << "1.2.3" << false << false << false;
        QTest::newRow("read-only: none") << "3.5" << true << false << false;
        QTest::newRow("read-only and empty: none") << "" << true << false << false;
    }

    void stepsOffered()
    {
        QFETCH(QString, text);
        QFETCH(bool, fReadOnly);
        QFETCH(bool, fUp);
        QFETCH(bool, fDown);
        Reset();
        // Setting the line edit directly passes by the keystroke check, which is how "1.2.3" can
        // get in.
        Edit()->setText(text);
        field->setReadOnly(fReadOnly);
        QCOMPARE(Steps(Qt::Key_Up), fUp);
        QCOMPARE(Steps(Qt::Key_Down), fDown);
    }

    // Each row types a text into an empty field of the unit and gives what is left of it once the
    // refused keys have been dropped.
    void keystrokes_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a comma becomes a point") << int(TAVRINUnits::TVN) << "1,25" << "1.25";
        QTest::newRow("an 11th integer digit is refused") << int(TAVRINUnits::TVN) << "12345678901" << "1234567890";
        QTest::newRow("a 9th decimal is refused") << int(TAVRINUnits::TVN) << "0.123456789" << "0.12345678";
        QTest::newRow("uTVN has two decimals") << int(TAVRINUnits::uTVN) << "5.123" << "5.12";
        QTest::newRow("letters are refused") << int(TAVRINUnits::TVN) << "2a" << "2";
        // A sign alone reads as 0; the digit after it would make the amount negative.
        QTest::newRow("no negative amount") << int(TAVRINUnits::TVN) << "-1" << "-";
    }

    void keystrokes()
    {
        QFETCH(int, unit);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Reset();
        field->setDisplayUnit(unit);
        // Made after the unit is set, so that it counts the typing alone.
        QSignalSpy spy(field, &TAVRINAmountField::valueChanged);
        QTest::keyClicks(Box(), typed);
        QCOMPARE(Text(), shown);
        // One signal for each character that got in and none for a refused one: "12345678901"
        // gives ten.
        QCOMPARE(spy.count(), shown.size());
    }

    void checkAndCanonicalForm()
    {
        Reset();
        // Never Acceptable, so that the canonical form is written whenever editing ends.
        int pos = 0;
        // validate() takes its text by non-const reference, so the loop hands it a copy it may
        // change.
        for (QString text : {QString(), QString("0"), QString("1.5"), QString("1 234")}) {
            QCOMPARE(Box()->validate(text, pos), QValidator::Intermediate);
        }
        // 25000000000 has eleven integer digits, one more than the field accepts.
        for (QString text : {QString("abc"), QString("1.2.3"), QString("-2"), QString("25000000000")}) {
            QCOMPARE(Box()->validate(text, pos), QValidator::Invalid);
        }
        QString input = "1234.5";
        // fixup() writes the canonical form both into its argument and into the field. Text that
        // does not parse leaves both as they were, as the second call shows.
        Box()->fixup(input);
        QCOMPARE(input, QString("1") + THIN_SPACE + "234.50000000");
        QCOMPARE(Text(), input);
        QString bad = "1.2.3";
        Box()->fixup(bad);
        QCOMPARE(bad, QString("1.2.3"));
        QCOMPARE(Text(), input);
    }

    void invalidColourAndEmptyValue()
    {
        Reset();
        // Starts as true, so that the check below proves value() clears it.
        bool valid = true;
        QCOMPARE(field->value(&valid), CAmount(0));
        QVERIFY(!valid);
        QCOMPARE(field->value(), CAmount(0));
        // validate() on the field does more than answer: it colours the box on failure, and the
        // colour stays until the box gets the focus.
        QVERIFY(!field->validate());
        QCOMPARE(Box()->styleSheet(), QString("background:#FF8080"));
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        // Sent straight to the box, so the result does not depend on the window system moving the
        // focus.
        QApplication::sendEvent(Box(), &focusIn);
        QCOMPARE(Box()->styleSheet(), QString());

        field->setValue(12345);
        QVERIFY(field->validate());
        QCOMPARE(Box()->styleSheet(), QString());

        // The user property "value" reads and writes the amount.
        const QMetaProperty property = field->metaObject()->userProperty();
        QCOMPARE(QString(property.name()), QString("value"));
        QVERIFY(property.hasNotifySignal());
        QVERIFY(field->setProperty("value", QVariant::fromValue<qint64>(777)));
        QCOMPARE(field->property("value").toLongLong(), qint64(777));

        QSignalSpy spy(field, &TAVRINAmountField::valueChanged);
        field->setEnabled(false);
        QVERIFY(!Box()->isEnabled());
        QVERIFY(!field->findChild<QComboBox*>()->isEnabled());
        // Disabling leaves the amount alone, so it must not be announced as a change.
        QCOMPARE(spy.count(), 0);
        field->setEnabled(true);
    }

    void tabChainAndPicture()
    {
        Reset();
        QLineEdit* before = new QLineEdit(field);
        // The box is placed after the given widget, and the last widget of the field comes back so
        // that a caller can go on with the chain from there.
        QWidget* last = field->setupTabChain(before);
        QCOMPARE(before->nextInFocusChain(), static_cast<QWidget*>(Box()));
        QCOMPARE(last, static_cast<QWidget*>(field->findChild<QComboBox*>()));
        QVERIFY(Box()->minimumSizeHint().width() > 0);
        QCOMPARE(Box()->minimumSizeHint(), Box()->minimumSizeHint());
        field->setValue(TAVRINUnits::maxMoney());
        QVERIFY(field->grab().save(QDir::currentPath() + "/amountfield.png"));
    }
};

} // namespace

TAVRIN_QTEST_MAIN(AmountFieldTests)
#include "amountfield_tests.moc"
