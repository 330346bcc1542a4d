// What the two fields hand to the clipboard and the primary selection, and
// what they ask of them, through the fields as the user drives them.
// Selecting owns the primary selection without making its data; the data a
// client asks for is the selection at that moment. A copy is the selection
// when copied. The context menu asks for formats only, a paste for one
// format. The primary selection runs on an X server (see CMakeLists) and is
// skipped elsewhere.

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "application.h"
#include "cp1251.h"
#include "fieldcontroller.h"
#include "fieldmime.h"
#include "form_fixture.h"
#include "xclip_fixture.h"

using lettermill::AnsiEdit;
using lettermill::AnsiMemo;
using lettermill::FieldController;
using lettermill::testing::ShownForm;

namespace {

const QString kBytes = QString::fromLatin1(lettermill::kFieldBytesMimeType);

// One field of the window, whichever it is, as these tests drive it.
struct Field {
  QWidget *widget = nullptr;   // takes the keys
  QWidget *surface = nullptr;  // takes the mouse
  const FieldController *controller = nullptr;
  std::function<void(std::string_view)> set_bytes;
  std::function<QByteArray()> text;
  std::function<std::pair<std::size_t, std::size_t>()> selection;
  std::function<QMenu *()> menu;
  std::function<void()> paste;

  QByteArray Selected() const {
    const auto [s, e] = selection();
    return text().mid(static_cast<qsizetype>(s), static_cast<qsizetype>(e - s));
  }
};

Field FieldOf(TForm1 *form, bool memo) {
  Field f;
  if (memo) {
    AnsiMemo *m = form->Memo1;
    f.widget = m;
    f.surface = m->viewport();
    f.set_bytes = [m](std::string_view b) { m->SetBytes(b); };
    f.text = [m] { return m->Text(); };
    f.selection = [m] { return std::pair{m->Model().SelectionStart(), m->Model().SelectionEnd()}; };
    f.menu = [m] { return m->createStandardContextMenu(); };
    f.paste = [m] { m->paste(); };
  } else {
    AnsiEdit *e = form->Edit1;
    f.widget = e;
    f.surface = e;
    f.set_bytes = [e](std::string_view b) { e->SetBytes(b); };
    f.text = [e] { return e->Text(); };
    f.selection = [e] { return std::pair{e->Model().SelectionStart(), e->Model().SelectionEnd()}; };
    f.menu = [e] { return e->createStandardContextMenu(); };
    f.paste = [e] { e->paste(); };
  }
  f.controller = f.widget->findChild<FieldController *>();
  return f;
}

void Keys(QWidget *widget, const QString &keys) {
  for (const QString &key : keys.split(u' ', Qt::SkipEmptyParts)) {
    const QKeyCombination k = QKeySequence::fromString(key, QKeySequence::PortableText)[0];
    QTest::keyClick(widget, k.key(), k.keyboardModifiers());
  }
}

void DoubleClick(QWidget *surface, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, surface->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, surface->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, surface->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(surface, &press);
  QApplication::sendEvent(surface, &release);
  QApplication::sendEvent(surface, &twice);
  QApplication::sendEvent(surface, &release);
}

// Another program's read of the primary selection (xclip), served by this
// process while it runs; its standard output.
QByteArray OtherProgramReads(const QString &target) {
  return lettermill::testing::Xclip({QStringLiteral("-o"), QStringLiteral("-selection"),
                                     QStringLiteral("primary"), QStringLiteral("-t"), target});
}

// A clipboard that counts what it is asked, as the questions that would
// reach its owner.
class CountingMime : public QMimeData {
 public:
  mutable int data_asked = 0;

 protected:
  QVariant retrieveData(const QString &type, QMetaType meta) const override {
    if (!formats().contains(type)) return QVariant();
    ++data_asked;
    return QMimeData::retrieveData(type, meta);
  }
};

}  // namespace

class FieldClipboardTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = ShownForm();
    QApplication::clipboard()->clear();
    if (QApplication::clipboard()->supportsSelection()) {
      QApplication::clipboard()->clear(QClipboard::Selection);
    }
  }
  void cleanup() { form_.reset(); }

  // Selecting a large text by keys or by a double click owns the primary
  // selection and reads nothing of it; the list of formats reads nothing
  // either. The first request reads the selection once. Each row: the
  // field, the keys or "double click", and where the caret stands first.
  void SelectingMakesNoCopy_data() {
    lettermill::testing::AddColumns<bool, QString, int>("memo", "how", "caret");
    QTest::newRow("Edit1, Ctrl+A") << false << "Ctrl+A" << 0;
    QTest::newRow("Edit1, Shift+Home") << false << "Shift+Home" << -1;
    QTest::newRow("Edit1, double click") << false << "double click" << 0;
    QTest::newRow("Memo1, Ctrl+A") << true << "Ctrl+A" << 0;
    QTest::newRow("Memo1, Shift+Ctrl+End") << true << "Shift+Ctrl+End" << 0;
    QTest::newRow("Memo1, double click") << true << "double click" << 0;
  }
  void SelectingMakesNoCopy() {
    if (!QApplication::clipboard()->supportsSelection()) QSKIP("no primary selection here");
    QFETCH(bool, memo);
    QFETCH(QString, how);
    QFETCH(int, caret);
    const Field f = FieldOf(form_.get(), memo);
    QVERIFY(f.controller);
    // One word of 4 M digits.
    std::string digits(std::size_t{1} << 22, '0');
    for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<char>('0' + i % 10);
    f.set_bytes(digits);
    f.widget->setFocus(Qt::MouseFocusReason);
    const int at = caret < 0 ? static_cast<int>(digits.size()) : caret;
    if (memo) {
      static_cast<AnsiMemo *>(f.widget)->setCursorPosition(at);
    } else {
      static_cast<AnsiEdit *>(f.widget)->setCursorPosition(at);
    }
    const std::size_t reads = f.controller->PrimaryReads();
    if (how == "double click") {
      DoubleClick(f.surface, QPoint(8, 8));
    } else {
      Keys(f.widget, how);
    }
    QCoreApplication::processEvents();
    QCOMPARE(f.Selected().size(), static_cast<qsizetype>(digits.size()));
    QVERIFY(QApplication::clipboard()->ownsSelection());
    QCOMPARE(f.controller->PrimaryReads(), reads);
    const QMimeData *primary = QApplication::clipboard()->mimeData(QClipboard::Selection);
    QVERIFY(primary && primary->formats().contains(kBytes));
    QCOMPARE(f.controller->PrimaryReads(), reads);

    QCOMPARE(primary->data(kBytes), QByteArray::fromStdString(digits));
    QCOMPARE(f.controller->PrimaryReads(), reads + 1);
  }

  // The data asked for is the selection when it is asked for: a selection
  // that grew, shrank or moved after the field took the primary selection
  // is what this process and another program get, with no new owner.
  void AskedForIsTheSelectionThen_data() {
    lettermill::testing::AddColumns<bool, QByteArray>("memo", "bytes");
    QTest::newRow("Edit1") << false << QByteArray("ab\xC0\xC1 cd-ef");
    QTest::newRow("Memo1") << true << QByteArray("ab\xC0\xC1\r\ncd-ef");
  }
  void AskedForIsTheSelectionThen() {
    if (!QApplication::clipboard()->supportsSelection()) QSKIP("no primary selection here");
    QFETCH(bool, memo);
    QFETCH(QByteArray, bytes);
    const Field f = FieldOf(form_.get(), memo);
    f.set_bytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    f.widget->setFocus(Qt::MouseFocusReason);
    // Ctrl+Home moves nothing in a line edit.
    Keys(f.widget, memo ? "Ctrl+Home Right Shift+Right" : "Home Right Shift+Right");
    QVERIFY(QApplication::clipboard()->ownsSelection());
    const QMimeData *owned = QApplication::clipboard()->mimeData(QClipboard::Selection);
    QCOMPARE(owned->data(kBytes), QByteArray("b"));

    // Grown over the letters (and the line break), then moved to the end.
    Keys(f.widget, "Shift+Right Shift+Right Shift+Right");
    QCOMPARE(QApplication::clipboard()->mimeData(QClipboard::Selection), owned);
    const QByteArray grown = f.Selected();
    QCOMPARE(grown, memo ? QByteArray("b\xC0\xC1\r\n") : QByteArray("b\xC0\xC1 "));
    QCOMPARE(owned->data(kBytes), grown);
    QCOMPARE(owned->text(), lettermill::cp1251::Decode(grown.toStdString()));
    QCOMPARE(OtherProgramReads(QStringLiteral("UTF8_STRING")),
             lettermill::cp1251::Decode(grown.toStdString()).toUtf8());

    Keys(f.widget, "End Shift+Left Shift+Left");
    QCOMPARE(f.Selected(), QByteArray("ef"));
    QCOMPARE(OtherProgramReads(QStringLiteral("UTF8_STRING")), QByteArray("ef"));
    QCOMPARE(OtherProgramReads(kBytes), QByteArray("ef"));
    QCOMPARE(QApplication::clipboard()->mimeData(QClipboard::Selection), owned);
  }

  // A copy is the selection as it was copied: editing the field after it
  // leaves the clipboard as it was, in both formats. Each row: the field
  // and the keys that copy or cut.
  void CopyIsTheSelectionWhenCopied_data() {
    lettermill::testing::AddColumns<bool, QString>("memo", "keys");
    QTest::newRow("Edit1, Ctrl+C") << false << "Ctrl+C";
    QTest::newRow("Edit1, Ctrl+X") << false << "Ctrl+X";
    QTest::newRow("Memo1, Ctrl+C") << true << "Ctrl+C";
    QTest::newRow("Memo1, Ctrl+X") << true << "Ctrl+X";
  }
  void CopyIsTheSelectionWhenCopied() {
    QFETCH(bool, memo);
    QFETCH(QString, keys);
    const Field f = FieldOf(form_.get(), memo);
    f.set_bytes("x\xC0y");
    f.widget->setFocus(Qt::MouseFocusReason);
    Keys(f.widget, "Ctrl+A");
    Keys(f.widget, keys);
    Keys(f.widget, "Ctrl+A Delete");
    f.set_bytes("other");
    Keys(f.widget, "Ctrl+A");
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QCOMPARE(copied->data(kBytes), QByteArray("x\xC0y"));
    QCOMPARE(copied->text(), u"x\u0410y"_qs);
  }

  // The menu asks the clipboard which formats it has, never for its data;
  // a paste asks for the data once. Each row: the field, and whether the
  // clipboard offers text.
  void MenuAsksForFormatsOnly_data() {
    lettermill::testing::AddBoolRows({"memo", "text"}, {{"Edit1, text", {false, true}},
                                                        {"Edit1, an image", {false, false}},
                                                        {"Memo1, text", {true, true}},
                                                        {"Memo1, an image", {true, false}}});
  }
  void MenuAsksForFormatsOnly() {
    QFETCH(bool, memo);
    QFETCH(bool, text);
    const Field f = FieldOf(form_.get(), memo);
    f.set_bytes("[]");
    auto *clipboard = new CountingMime;
    if (text) {
      clipboard->setText(QStringLiteral("\u0416"));
    } else {
      clipboard->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    }
    QApplication::clipboard()->setMimeData(clipboard);
    std::unique_ptr<QMenu> menu(f.menu());
    QAction *paste = nullptr;
    for (QAction *a : menu->actions()) {
      if (a->text().remove(u'&').startsWith(QStringLiteral("Paste"))) paste = a;
    }
    QVERIFY(paste);
    QCOMPARE(paste->isEnabled(), text);
    QCOMPARE(clipboard->data_asked, 0);

    f.paste();
    QCOMPARE(f.text(), text ? QByteArray("[]\xC6") : QByteArray("[]"));
    QCOMPARE(clipboard->data_asked, text ? 1 : 0);
  }

 private:
  std::unique_ptr<TForm1> form_;
};

LETTERMILL_TEST_MAIN(FieldClipboardTest)
#include "field_clipboard_test.moc"
