// The desktop controls over the real QML files: keypad, search field, choice bar, toolbar
// button and page header.
#include "qml_probe.h"
#include "ui_rig.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using velmora::test::findBelow;
using velmora::test::qmlValue;
using velmora::test::UiRig;

namespace {

// Puts the three import lines in front of `body`, which must then hold exactly one root object. A
// line number in a QML message is therefore three higher than the line within `body`.
QByteArray harness(const QByteArray &body)
{
    return "import QtQuick\nimport QtQuick.Controls\nimport Velmora.Ui\n" + body;
}

// Maps the item's origin instead of reading x and y, which are relative to the direct parent and
// would be wrong for nested items.
QPointF topLeftIn(QQuickItem *item, QQuickItem *within)
{
    return item->mapToItem(within, QPointF(0, 0));
}

// `border` is a grouped property that is itself an object, so its width takes two reads. The item
// passed in must have such a border, as a Rectangle does.
qreal outlineWidth(QQuickItem *frame)
{
    return frame->property("border").value<QObject *>()->property("width").toReal();
}

}  // namespace

class TstMacControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UiRig::prepareProcess(); }

    void keypadLaysOutFourRowsOfThree()
    {
        UiRig rig;
        QVERIFY(rig.loadText(harness("MacNumberKeypad { keyHeight: 40 }"), {}, QSize(300, 220)));
        auto *keypad = qobject_cast<QQuickItem *>(rig.root());
        const QStringList rows[] = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"*", "0", "#"}};
        // The body sets no width, so the 300 comes from the size given to loadText(). Two gaps of
        // 8 leave 284 for three keys, about 94.67 each, which puts the columns at 0, 102.67 and
        // 205.33.
        const qreal keyWidth = (300.0 - 2 * 8) / 3;
        // A negative value marks the first row, which must start at 0. The following rows start
        // one key and one gap further down: 48, 96 and 144.
        qreal previousY = -1;
        for (const QStringList &row : rows) {
            for (int column = 0; column < 3; ++column) {
                QQuickItem *key = rig.item("key" + row[column]);
                QVERIFY2(key, qPrintable(row[column]));
                QCOMPARE(key->height(), 40.0);
                QCOMPARE(key->width(), keyWidth);
                QPointF at = topLeftIn(key, keypad);
                QCOMPARE(at.x(), column * (keyWidth + 8));
                // Compares each key with the first one of its row, so a row that is not level
                // fails here and the check after the inner loop needs only one key.
                QCOMPARE(at.y(), topLeftIn(rig.item("key" + row[0]), keypad).y());
                QCOMPARE(qmlValue(key, "Accessible.name").toString(), row[column]);
            }
            qreal y = topLeftIn(rig.item("key" + row[0]), keypad).y();
            QCOMPARE(y, previousY < 0 ? 0.0 : previousY + 40 + 8);
            previousY = y;
        }
        // Four keys and three gaps: 160 + 24 = 184. The last gap is not followed by extra space.
        QCOMPARE(keypad->implicitHeight(), 4 * 40.0 + 3 * 8);
        QVERIFY(rig.verifyNoWarnings());
    }

    void keypadReportsEachClickOnce()
    {
        UiRig rig;
        QVERIFY(rig.loadText(harness("MacNumberKeypad {}"), {}, QSize(300, 220)));
        // The signal is declared in QML and has no C++ member to point to, so the spy needs the
        // string form. The same holds for the other spies in this file.
        QSignalSpy digits(rig.root(), SIGNAL(digit(QString)));
        QVERIFY(rig.click("key*"));
        QVERIFY(rig.click("key#"));
        // The second click on the same key must give a signal of its own; repeated digits are not
        // merged.
        QVERIFY(rig.click("key#"));
        QCOMPARE(digits.count(), 3);
        QCOMPARE(digits.at(0).at(0).toString(), "*");
        QCOMPARE(digits.at(1).at(0).toString(), "#");
        QCOMPARE(digits.at(2).at(0).toString(), "#");
        QVERIFY(rig.verifyNoWarnings());
    }

    void searchFieldClearButtonAndPadding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("clearShown");
        QTest::addColumn<qreal>("trailing");
        QTest::newRow("empty") << "" << false << 14.0;
        // A single space counts as text: the field does not trim before deciding whether to show
        // the clear button. With the button shown the right margin shrinks from 14 to 2, while the
        // left one stays at 14.
        QTest::newRow("a space") << " " << true << 2.0;
        QTest::newRow("letters") << "ab" << true << 2.0;
    }

    void searchFieldClearButtonAndPadding()
    {
        QFETCH(QString, text);
        QFETCH(bool, clearShown);
        QFETCH(qreal, trailing);
        UiRig rig;
        // The text is pasted into a QML string literal without escaping, so a data row must not
        // contain quotes or backslashes.
        QVERIFY(rig.loadText(harness("Item { MacSearchField { objectName: \"field\"; width: 300; prompt: \"Pesquisar\"; text: \""
                                     + text.toUtf8() + "\" } }"),
                             {}, QSize(320, 80)));
        QQuickItem *field = rig.item("field");
        QCOMPARE(field->height(), 36.0);
        QCOMPARE(rig.isShown("macSearchClear"), clearShown);
        QCOMPARE(qmlValue(rig.item("macSearchRow"), "anchors.rightMargin").toReal(), trailing);
        QCOMPARE(qmlValue(rig.item("macSearchRow"), "anchors.leftMargin").toReal(), 14.0);
        if (clearShown) {
            QQuickItem *clear = rig.item("macSearchClear");
            QCOMPARE(clear->width(), 36.0);
            QCOMPARE(clear->height(), 36.0);
            // The clear button's frame ends 2 points before the field's edge.
            QCOMPARE(clear->mapToItem(field, QPointF(36, 0)).x(), 300.0 - 2);
            QCOMPARE(qmlValue(clear, "Accessible.name").toString(), "Limpar pesquisa");
        }
        // Compares the whole set of flags, so an additional hint would fail the test as well as a
        // missing one.
        QCOMPARE(int(rig.item("macSearch")->property("inputMethodHints").toInt()),
                 int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase));
        QVERIFY(rig.verifyNoWarnings());
    }

    void searchFieldTypingAndClearing()
    {
        UiRig rig;
        // The alias makes `query` the same property as the field's text, so the test can read what
        // was typed and write to it like a caller. The second input exists to take the focus away
        // from the field.
        QVERIFY(rig.loadText(harness("Item {\n"
                                     "  property alias query: search.text\n"
                                     "  MacSearchField { id: search; objectName: \"field\"; width: 300; prompt: \"Pesquisar\" }\n"
                                     "  TextInput { objectName: \"elsewhere\"; y: 50; width: 100; height: 30 }\n"
                                     "}"),
                             {}, QSize(320, 100)));
        QQuickItem *field = rig.item("macSearch");
        QQuickItem *frame = rig.item("macSearchFrame");
        QCOMPARE(qmlValue(field, "Accessible.name").toString(), "Pesquisar");
        QCOMPARE(field->property("placeholderText").toString(), "Pesquisar");
        QCOMPARE(outlineWidth(frame), 1.0);

        QVERIFY(rig.click(field));
        // The key clicks below go to the window, which delivers them to the item with active
        // focus. Typing before the field has it would lose the letters.
        QVERIFY(rig.waitFor([&] { return field->hasActiveFocus(); }));
        QCOMPARE(outlineWidth(frame), 2.0);
        // Every key is written to the caller's text at once.
        QTest::keyClick(rig.window(), Qt::Key_A);
        QCOMPARE(rig.root()->property("query").toString(), "a");
        QTest::keyClick(rig.window(), Qt::Key_B);
        QCOMPARE(rig.root()->property("query").toString(), "ab");

        QVERIFY(rig.click("elsewhere"));
        QVERIFY(rig.waitFor([&] { return !field->hasActiveFocus(); }));
        QCOMPARE(outlineWidth(frame), 1.0);

        // Clearing empties the text and puts the caret back in the field.
        QVERIFY(rig.click("macSearchClear"));
        QCOMPARE(rig.root()->property("query").toString(), "");
        QVERIFY(!rig.isShown("macSearchClear"));
        QVERIFY(field->hasActiveFocus());
        QVERIFY(rig.item("field")->property("focused").toBool());
        QCOMPARE(outlineWidth(frame), 2.0);
        // The caller's text reaches the field.
        rig.root()->setProperty("query", "xyz");
        QCOMPARE(field->property("text").toString(), "xyz");
        QVERIFY(rig.verifyNoWarnings());
    }

    void choiceBarSelection()
    {
        UiRig rig;
        // The selection 7 matches neither choice, and the bar must then mark no segment instead of
        // falling back to the first.
        QVERIFY(rig.loadText(harness("Item { property alias bar: bar\n"
                                     "  MacChoiceBar { id: bar; objectName: \"bar\"\n"
                                     "    choices: [{ value: 1, label: \"Todas\" }, { value: 2, label: \"Perdidas\" }]\n"
                                     "    selection: 7 } }"),
                             {}, QSize(400, 80)));
        QQuickItem *first = rig.item("macChoice0");
        QQuickItem *second = rig.item("macChoice1");
        QVERIFY(first && second);
        for (QQuickItem *segment : {first, second}) {
            QVERIFY(!segment->property("selected").toBool());
            QVERIFY(!qmlValue(segment, "Accessible.selected").toBool());
            QCOMPARE(segment->height(), 36.0);
        }
        QCOMPARE(second->x() - (first->x() + first->width()), 6.0);

        QObject *bar = rig.item("bar");
        QSignalSpy changed(bar, SIGNAL(selectionChanged()));
        QVERIFY(rig.click(second));
        // The selection is the choice's value and not its index: the second segment has index 1
        // but yields 2. One click must also give exactly one change signal.
        QCOMPARE(bar->property("selection").toInt(), 2);
        QCOMPARE(changed.count(), 1);
        QVERIFY(second->property("selected").toBool());
        QVERIFY(qmlValue(second, "Accessible.selected").toBool());
        QVERIFY(!first->property("selected").toBool());
        QVERIFY(rig.click(first));
        QCOMPARE(bar->property("selection").toInt(), 1);
        QVERIFY(rig.verifyNoWarnings());
    }

    void choiceBarLongLabelWidensItsSegment()
    {
        UiRig rig;
        // The window is only 200 wide, less than the long label needs. The segment must still take
        // its width from the text instead of eliding or wrapping it.
        QVERIFY(rig.loadText(harness("Item { MacChoiceBar {\n"
                                     "  choices: [{ value: true, label: \"Sim\" },\n"
                                     "            { value: false, label: \"Uma escolha com um nome muito comprido para um botão\" }]\n"
                                     "  selection: false } }"),
                             {}, QSize(200, 80)));
        QQuickItem *shortSegment = rig.item("macChoice0");
        QQuickItem *longSegment = rig.item("macChoice1");
        auto *label = longSegment->property("contentItem").value<QQuickItem *>();
        QVERIFY(!label->property("truncated").toBool());
        QCOMPARE(label->property("lineCount").toInt(), 1);
        // The label's natural width plus a padding of 14 on both sides. Comparing with
        // implicitWidth keeps the check independent of the font in use.
        QCOMPARE(longSegment->width(), label->implicitWidth() + 2 * 14);
        QVERIFY(longSegment->width() > shortSegment->width() * 3);
        QVERIFY(rig.verifyNoWarnings());
    }

    void toolbarButtonSpeaksItsTitle()
    {
        UiRig rig;
        QVERIFY(rig.loadText(harness("Item { MacToolbarButton { objectName: \"tool\"; title: \"Atualizar\"; icon: \"arrow.clockwise\" } }"),
                             {}, QSize(100, 100)));
        // Two items are involved: "tool" is the control its caller places, and "macToolbarButton"
        // is the button found by its own name. Clicks go to the button, while the signal is
        // awaited on the control.
        QQuickItem *button = rig.item("macToolbarButton");
        QCOMPARE(qmlValue(button, "ToolTip.text").toString(), "Atualizar");
        QCOMPARE(qmlValue(button, "Accessible.name").toString(), "Atualizar");
        QCOMPARE(button->width(), 36.0);
        QCOMPARE(button->height(), 36.0);
        QSignalSpy clicked(rig.item("tool"), SIGNAL(clicked()));
        QVERIFY(rig.click(button));
        QCOMPARE(clicked.count(), 1);
        // Disabled by its caller, it does not click.
        rig.item("tool")->setEnabled(false);
        rig.click(button);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(rig.verifyNoWarnings());
    }

    void pageHeaderPlacesItsActionsInOrder()
    {
        UiRig rig;
        // The two buttons are written straight into the header's body, which shows that the header
        // takes its children as actions and keeps the order in which they are declared.
        QVERIFY(rig.loadText(harness("MacPageHeader { title: \"Chamadas\"\n"
                                     "  MacToolbarButton { objectName: \"first\"; title: \"Um\"; icon: \"arrow.clockwise\" }\n"
                                     "  MacToolbarButton { objectName: \"second\"; title: \"Dois\"; icon: \"arrow.clockwise\" } }"),
                             {}, QSize(500, 60)));
        QQuickItem *header = qobject_cast<QQuickItem *>(rig.root());
        QCOMPARE(rig.item("pageTitle")->property("text").toString(), "Chamadas");
        QVERIFY(header->implicitHeight() >= 36);
        QQuickItem *first = rig.item("first");
        QQuickItem *second = rig.item("second");
        qreal firstX = first->mapToItem(header, QPointF(0, 0)).x();
        qreal secondX = second->mapToItem(header, QPointF(0, 0)).x();
        // The actions are placed against the right edge. With buttons 36 wide, the second starts
        // at 464 and ends at 500, and the first starts at 464 - 16 - 36 = 412.
        QCOMPARE(secondX - (firstX + first->width()), 16.0);
        QCOMPARE(secondX + second->width(), 500.0);
        // The title must end more than 16 before the first action, so the two cannot touch.
        QVERIFY(firstX > rig.item("pageTitle")->width() + 16);
        QVERIFY(rig.verifyNoWarnings());
    }
};

// Supplies main() for this test program. The moc output is included below it, since the test class
// is declared in this source file.
QTEST_MAIN(TstMacControls)
#include "tst_ui_mac_controls.moc"
