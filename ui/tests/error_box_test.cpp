// An exception in a handler the toolkit calls (a button's click, a menu
// action, a key, an assistive tool's edit): the error box, what stays in
// the fields, and the application going on. Every handler catches at its
// own edge: after each case, nothing has reached the application's last
// net.

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "ansiedit.h"
#include "ansimemo.h"
#include "application.h"
#include "failing_allocation.h"
#include "form_fixture.h"
#include "wrap_index.h"

// Allocation failure on demand (failing_allocation.h); the toolkit's
// strings fail only where malloc can.
namespace {
using lettermill::testing::AllocationFailure;
using lettermill::testing::ArmAllocationFailure;
using lettermill::testing::DisarmAllocationFailure;
constexpr bool kStringsFail = lettermill::testing::kMallocCanFail;
}  // namespace

using lettermill::testing::ShownForm;

// Clicks OK on every error box that shows, counting the ones that say
// memory ran out.
class BoxCounter {
 public:
  BoxCounter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        if (box->text() == QStringLiteral("Out of memory.")) ++out_of_memory_;
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer_.start(20);
  }
  int OutOfMemory() const { return out_of_memory_; }

 private:
  QTimer timer_;
  int out_of_memory_ = 0;
};

// The action of `field`'s context menu named `name` ("edit-paste"),
// triggered as a click on it does.
void TriggerMenuAction(QWidget *field, const char *name) {
  std::unique_ptr<QMenu> menu(
      qobject_cast<lettermill::AnsiEdit *>(field)
          ? static_cast<lettermill::AnsiEdit *>(field)->createStandardContextMenu()
          : static_cast<lettermill::AnsiMemo *>(field)->createStandardContextMenu());
  for (QAction *action : menu->actions()) {
    if (action->objectName() == QLatin1String(name)) action->trigger();
  }
}

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // What no handler caught: none.
  void cleanup() {
    auto *app = qobject_cast<lettermill::Application *>(QCoreApplication::instance());
    QVERIFY(app);
    QCOMPARE(app->CaughtByNotify(), 0);
  }

  // Memory runs out in a step that each kind of handler starts: the box
  // shows from the handler itself, the field is as it was, and the next
  // step works.
  void OutOfMemoryAtEachEdge_data() {
    QTest::addColumn<bool>("memo");
    QTest::addColumn<QString>("how");
    for (const bool memo : {false, true}) {
      for (const char *how : {"menu paste", "menu undo", "menu cut", "key paste",
                              "input method commit", "assistive insert"}) {
        QTest::newRow(QByteArray(memo ? "output field, " : "input field, ").append(how).constData())
            << memo << QString::fromLatin1(how);
      }
    }
  }
  void OutOfMemoryAtEachEdge() {
    QFETCH(bool, memo);
    QFETCH(QString, how);
    // A paste, a commit and an assistive insert first allocate the
    // toolkit's string of the text, with malloc; only the undo and the cut
    // start in the field's own storage.
    const bool in_strings = how != QLatin1String("menu undo") && how != QLatin1String("menu cut");
    if (in_strings && !kStringsFail) {
      QSKIP(
          "the toolkit's strings allocate with malloc, which cannot fail on demand under the "
          "address sanitizer");
    }
    auto form = ShownForm();
    QWidget *field = memo ? static_cast<QWidget *>(form->Memo1) : form->Edit1;
    auto text = [&] { return memo ? form->Memo1->Text() : form->Edit1->Text(); };
    field->setFocus(Qt::OtherFocusReason);
    const QByteArray big(2 << 20, 'b');
    const std::string_view bytes(big.constData(), static_cast<std::size_t>(big.size()));
    memo ? form->Memo1->SetBytes(bytes) : form->Edit1->SetBytes(bytes);
    const QString huge(4 << 20, u'h');
    QApplication::clipboard()->setText(huge);
    if (how == QLatin1String("menu undo")) {
      // A paste to take back, whose bytes the redo step needs room for.
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      QVERIFY(text().size() > big.size());
    } else if (how == QLatin1String("menu cut")) {
      memo ? form->Memo1->selectAll() : form->Edit1->selectAll();
    }
    const QByteArray before = text();
    BoxCounter boxes;
    ArmAllocationFailure(
        AllocationFailure{.at_least = 1 << 20, .from_then_on = true, .malloc_too = true});
    if (how == QLatin1String("menu paste")) {
      TriggerMenuAction(field, "edit-paste");
    } else if (how == QLatin1String("menu undo")) {
      TriggerMenuAction(field, "edit-undo");
    } else if (how == QLatin1String("menu cut")) {
      TriggerMenuAction(field, "edit-cut");
    } else if (how == QLatin1String("key paste")) {
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    } else if (how == QLatin1String("input method commit")) {
      QInputMethodEvent event;
      event.setCommitString(huge);
      QApplication::sendEvent(field, &event);
    } else if (how == QLatin1String("assistive insert")) {
      QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
      QVERIFY(iface && iface->editableTextInterface());
      iface->editableTextInterface()->insertText(0, huge);
    }
    DisarmAllocationFailure();
    QApplication::processEvents();
    QCOMPARE(boxes.OutOfMemory(), 1);
    QCOMPARE(text(), before);
    // With room again, the same field takes a small edit.
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, QStringLiteral("ok"));
    QVERIFY(text().endsWith("ok"));
  }

  void OutOfMemoryInARun() {
    auto form = ShownForm();
    // 512 KiB to encode: 2 M digits, whose index of wrapped lines outgrows
    // 64 KiB on the way.
    form->Edit1->setText(QString(512 << 10, u'A'));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *> buttons;
    bool modal = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box) return;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons();
      modal = box->isModal();
      box->button(QMessageBox::Ok)->click();
    });
    closer.start(20);
    ArmAllocationFailure(AllocationFailure{.at_least = 64 << 10, .from_then_on = true});
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    DisarmAllocationFailure();

    QCOMPARE(title, QStringLiteral("error_box_test"));
    QCOMPARE(text, QStringLiteral("Out of memory."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
    QVERIFY(modal);

    // What the run had appended stays, without the line end it never reached.
    const QByteArray kept = form->Memo1->Text();
    QVERIFY(kept.size() > 0);
    QVERIFY(kept.size() < 4 * (512 << 10));
    QCOMPARE(kept.size() % 4, 0);
    QCOMPARE(kept, QByteArray("0041").repeated(kept.size() / 4));

    // The application goes on: the next run works and starts behind it.
    form->Edit1->setText(QStringLiteral("Hi"));
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QCOMPARE(form->Memo1->Text(), kept + "00480069\r\n");
    QVERIFY(form->isVisible());
  }

  // A paste that runs out of memory wherever it allocates leaves either
  // field exactly as it was (text, caret, selection, what undo takes back,
  // the layout), and the error box shows; the first attempt that has
  // memory enough goes through.
  void OutOfMemoryInAPaste_data() {
    lettermill::testing::AddBoolRows("memo", {{"input field", false}, {"output field", true}});
  }
  void OutOfMemoryInAPaste() {
    QFETCH(bool, memo);
    auto form = ShownForm();
    QWidget *field = memo ? static_cast<QWidget *>(form->Memo1) : form->Edit1;
    const auto &model = memo ? form->Memo1->Model() : form->Edit1->Model();
    auto text = [&] { return memo ? form->Memo1->Text() : form->Edit1->Text(); };
    field->setFocus(Qt::OtherFocusReason);
    // The text's storage has to grow for the pasted text, and the output
    // field's index of wrapped lines too.
    const QByteArray before = QByteArray("keep ") + QByteArray(2 << 20, 'k');
    const std::string_view bytes(before.constData(), static_cast<std::size_t>(before.size()));
    memo ? form->Memo1->SetBytes(bytes) : form->Edit1->SetBytes(bytes);
    lettermill::testing::Type(field, QStringLiteral("!"));  // something to undo
    memo ? form->Memo1->Select(5, 5 + (2 << 20)) : form->Edit1->setSelection(5, 2 << 20);
    QApplication::clipboard()->setText(QString(8 << 20, u'p') + QStringLiteral("\r\n"));
    const std::size_t lines = memo ? form->Memo1->Layout().LineCount() : 0;

    int boxes = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        if (box->text() == QStringLiteral("Out of memory.")) ++boxes;
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(20);
    int failures = 0;
    for (int pass = 0; pass < 40; ++pass) {
      const int shown = boxes;
      ArmAllocationFailure(
          AllocationFailure{.at_least = 1 << 20, .pass = pass, .malloc_too = true});
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      const bool failed = DisarmAllocationFailure();
      if (!failed) break;
      // Storage whose growth by a step fails tries a smaller one; when that
      // is enough, the paste goes through whole and no box shows.
      if (boxes == shown && text() != before + "!") break;
      ++failures;
      QCOMPARE(boxes, shown + 1);
      QCOMPARE(text(), before + "!");
      QCOMPARE(model.SelectionStart(), std::size_t{5});
      QCOMPARE(model.SelectionEnd(), std::size_t{5} + (2 << 20));
      QVERIFY(model.CanUndo());
      QVERIFY(!model.CanRedo());
      if (memo) QCOMPARE(form->Memo1->Layout().LineCount(), lines);
    }
    // The conversion into bytes, the text's storage and the history each
    // failed (under the sanitizer, the history only).
    QVERIFY2(failures >= (kStringsFail ? 3 : 1), qPrintable(QString::number(failures)));
    const QByteArray pasted = QByteArray(8 << 20, 'p') + (memo ? "\r\n" : "");
    QCOMPARE(text(), "keep " + pasted + "!");
    auto undo = [&] { memo ? form->Memo1->undo() : form->Edit1->undo(); };
    undo();
    QCOMPARE(text(), before + "!");
    undo();
    QCOMPARE(text(), before);
  }

  // Moving the selection is one edit; when it runs out of memory anywhere,
  // either field is as it was.
  void OutOfMemoryInAMove_data() { OutOfMemoryInAPaste_data(); }
  void OutOfMemoryInAMove() {
    QFETCH(bool, memo);
    auto form = ShownForm();
    const auto &model = memo ? form->Memo1->Model() : form->Edit1->Model();
    auto text = [&] { return memo ? form->Memo1->Text() : form->Edit1->Text(); };
    const QByteArray before = QByteArray(2 << 20, 'm') + "tail";
    const std::string_view bytes(before.constData(), static_cast<std::size_t>(before.size()));
    memo ? form->Memo1->SetBytes(bytes) : form->Edit1->SetBytes(bytes);
    memo ? form->Memo1->Select(0, 2 << 20) : form->Edit1->setSelection(0, 2 << 20);
    int failures = 0;
    for (int pass = 0; pass < 20; ++pass) {
      ArmAllocationFailure(
          AllocationFailure{.at_least = 1 << 20, .pass = pass, .malloc_too = true});
      bool thrown = false;
      try {
        const auto to = static_cast<std::size_t>(before.size());
        memo ? form->Memo1->MoveSelection(to) : form->Edit1->MoveSelection(to);
      } catch (const std::bad_alloc &) {
        thrown = true;
      }
      const bool failed = DisarmAllocationFailure();
      if (!failed) break;
      ++failures;
      QVERIFY(thrown);
      QCOMPARE(text(), before);
      QCOMPARE(model.SelectionStart(), std::size_t{0});
      QCOMPARE(model.SelectionEnd(), std::size_t{2} << 20);
      QVERIFY(!model.CanUndo());
    }
    // The copy of what moves, the text's storage and the history (under
    // the sanitizer, the storage does not fail).
    QVERIFY2(failures >= (kStringsFail ? 3 : 2), qPrintable(QString::number(failures)));
    QCOMPARE(text(), "tail" + QByteArray(2 << 20, 'm'));
  }

  // A screen reader's question that memory does not allow answering gets
  // nothing, and a change it asks for is not made: no exception reaches
  // the toolkit's bridge, which does not survive one, and the field is as
  // it was. A question shows no box; a change that was not made does. Every allocation of 64 KiB or
  // more fails, so an answer of that size cannot be made; a smaller one still is.
  void AssistiveToolsGetNothingWhenMemoryRunsOut_data() {
    QTest::addColumn<bool>("memo");
    QTest::addColumn<QString>("query");
    for (const bool memo : {false, true}) {
      for (const char *query :
           {"value", "text range", "text at offset, whole text", "text at offset, word",
            "text before offset, word", "replace text"}) {
        QTest::newRow(
            QByteArray(memo ? "output field, " : "input field, ").append(query).constData())
            << memo << QString::fromLatin1(query);
      }
    }
  }
  void AssistiveToolsGetNothingWhenMemoryRunsOut() {
    QFETCH(bool, memo);
    QFETCH(QString, query);
    auto form = ShownForm();
    QWidget *field = memo ? static_cast<QWidget *>(form->Memo1) : form->Edit1;
    const auto &model = memo ? form->Memo1->Model() : form->Edit1->Model();
    auto text = [&] { return memo ? form->Memo1->Text() : form->Edit1->Text(); };
    // A word of 1 MiB, then a short one.
    const QByteArray before = QByteArray(1 << 20, '7') + " end";
    const std::string_view bytes(before.constData(), static_cast<std::size_t>(before.size()));
    memo ? form->Memo1->SetBytes(bytes) : form->Edit1->SetBytes(bytes);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
    QVERIFY(iface && iface->textInterface() && iface->editableTextInterface());
    QAccessibleTextInterface *t = iface->textInterface();
    const int size = t->characterCount();
    bool box = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        box = true;
        b->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(20);
    struct Answer {
      QString text;
      int start = -2, end = -2;
    };
    const bool edit = query == QLatin1String("replace text");
    const QString replacement(1 << 20, u'8');
    auto ask = [&] {
      Answer a;
      if (query == QLatin1String("value")) a.text = iface->text(QAccessible::Value);
      if (query == QLatin1String("text range")) a.text = t->text(0, size);
      if (query == QLatin1String("text at offset, whole text"))
        a.text = t->textAtOffset(5, QAccessible::NoBoundary, &a.start, &a.end);
      if (query == QLatin1String("text at offset, word"))
        a.text = t->textAtOffset(5, QAccessible::WordBoundary, &a.start, &a.end);
      if (query == QLatin1String("text before offset, word"))
        a.text = t->textBeforeOffset(size - 1, QAccessible::WordBoundary, &a.start, &a.end);
      if (edit) iface->editableTextInterface()->replaceText(2, size - 2, replacement);
      return a;
    };
    // The answer that room allows.
    const Answer whole = edit ? Answer{} : ask();

    Answer got;
    bool thrown = false;
    ArmAllocationFailure(
        AllocationFailure{.at_least = 64 << 10, .from_then_on = true, .malloc_too = true});
    try {
      got = ask();
    } catch (...) {
      thrown = true;
    }
    DisarmAllocationFailure();
    QApplication::processEvents();

    QVERIFY(!thrown);
    QCOMPARE(box, edit && text() == before);
    // Under the sanitizer the toolkit's strings do not fail, and the edit,
    // which needs no more room for the text, may be made: whole.
    if (edit && !kStringsFail && text() != before) {
      QCOMPARE(text(), "77" + replacement.toLatin1() + "nd");
      return;
    }
    QCOMPARE(text(), before);
    QCOMPARE(model.caret(), static_cast<std::size_t>(before.size()));
    QVERIFY(!model.HasSelection());
    if (!kStringsFail || whole.text.size() * 2 < (64 << 10)) {
      QCOMPARE(got.text, whole.text);
      QCOMPARE(got.start, whole.start);
      QCOMPARE(got.end, whole.end);
    } else {
      QCOMPARE(got.text, QString());
      if (whole.start != -2) QCOMPARE(got.start, -1);
      if (whole.end != -2) QCOMPARE(got.end, -1);
    }
  }
};

LETTERMILL_TEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
