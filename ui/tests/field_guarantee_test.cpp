// Every edit of both fields is whole or not at all: failing each allocation,
// each growth of the text's storage and each notice to assistive tools of
// an edit in turn leaves text, caret, selection, undo history and layout
// exactly as they were, and the first attempt that fails nowhere makes the
// edit. One table of edits over both fields.

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "application.h"
#include "failing_allocation.h"
#include "fieldcontroller.h"
#include "fieldview.h"
#include "form_fixture.h"
#include "memo_fixture.h"
#include "memory_guard.h"
#include "wrap_index.h"

namespace {

using lettermill::AnsiEdit;
using lettermill::AnsiMemo;
using lettermill::FieldNotices;

// The growth of the text's storage, failed from the `g_growth_countdown`th
// on, as memory that has run out stays out: a smaller retry fails too.
std::atomic<bool> g_growth_armed{false};
std::atomic<bool> g_growth_hit{false};
std::atomic<long> g_growth_countdown{0};
bool GrowthAllowed(std::size_t) {
  if (!g_growth_armed || g_growth_countdown.fetch_sub(1) > 0) return true;
  g_growth_hit = true;
  return false;
}

// Listens, and fails the notice `fail_at` from its arming.
class FailingNotices : public FieldNotices {
 public:
  long fail_at = -1;
  bool failed = false;
  bool Listening() const override { return true; }
  void Tell(QAccessibleEvent *) override {
    if (fail_at >= 0 && fail_at-- == 0) {
      failed = true;
      throw std::bad_alloc();
    }
  }
};

// Both fields as the table drives them.
struct Field {
  QWidget *widget;
  std::function<void(const QByteArray &)> set;
  std::function<QByteArray()> text;
  std::function<const lettermill::text::TextModel &()> model;
  std::function<void(int, int)> select;
  std::function<void(std::size_t)> move_selection;
  std::function<void()> undo, redo, paste;
  std::function<void(FieldNotices *)> notices;
  std::function<bool()> layout_fresh;
  std::function<QPoint()> start_point;  // where position 0 is
};

Field EditField(AnsiEdit *e) {
  return {e,
          [e](const QByteArray &b) { e->SetBytes(std::string_view(b.constData(), b.size())); },
          [e] { return e->Text(); },
          [e]() -> const lettermill::text::TextModel & { return e->Model(); },
          [e](int a, int c) { e->setSelection(a, c - a); },
          [e](std::size_t to) { e->MoveSelection(to); },
          [e] { e->undo(); },
          [e] { e->redo(); },
          [e] { e->paste(); },
          [e](FieldNotices *n) { e->SetNotices(n); },
          [] { return true; },
          [e] { return QPoint(*e->XOf(0), e->height() / 2); }};
}

Field MemoField(AnsiMemo *m) {
  return {m,
          [m](const QByteArray &b) { m->SetBytes(std::string_view(b.constData(), b.size())); },
          [m] { return m->Text(); },
          [m]() -> const lettermill::text::TextModel & { return m->Model(); },
          [m](int a, int c) { m->Select(a, c); },
          [m](std::size_t to) { m->MoveSelection(to); },
          [m] { m->undo(); },
          [m] { m->redo(); },
          [m] { m->paste(); },
          [m](FieldNotices *n) { m->SetNotices(n); },
          [m] { return lettermill::testing::LayoutIsFresh(m); },
          [] { return QPoint(4, 6); }};
}

// What a field holds, as far as an edit may change it.
struct State {
  QByteArray text;
  int caret, anchor;
  bool can_undo, can_redo;
  QByteArray undone;    // the text after one undo
  std::string preedit;  // what an input method is composing
  bool operator==(const State &) const = default;
};

State Read(const Field &f) {
  const auto &m = f.model();
  auto *edit = qobject_cast<AnsiEdit *>(f.widget);
  return {f.text(),
          static_cast<int>(m.caret()),
          static_cast<int>(m.anchor()),
          m.CanUndo(),
          m.CanRedo(),
          QByteArray(),
          edit ? edit->Controller().Preedit()
               : static_cast<AnsiMemo *>(f.widget)->Controller().Preedit()};
}

QString Describe(const State &s) {
  return QStringLiteral("\"%1\" caret %2 anchor %3 undo %4 redo %5 undone \"%6\" preedit \"%7\"")
      .arg(QString::fromLatin1(s.text.toHex()))
      .arg(s.caret)
      .arg(s.anchor)
      .arg(s.can_undo)
      .arg(s.can_redo)
      .arg(QString::fromLatin1(s.undone.toHex()))
      .arg(QString::fromStdString(s.preedit));
}

// A layout that cannot follow any edit while `failing`: its preparation
// runs out of memory.
class RefusingView : public lettermill::FieldView {
 public:
  explicit RefusingView(QWidget *surface) : surface_(surface) {}
  bool failing = false;
  QWidget *Surface() override { return surface_; }
  std::size_t PositionAt(QPoint) const override { return 0; }
  QRect CaretRect() const override { return {}; }
  void ScrollToCaret() override {}
  void PrepareEdit(const lettermill::EditSpan &) override {
    if (failing) throw std::bad_alloc();
  }
  void PrepareReplace(std::size_t, std::size_t, std::string_view) override {
    if (failing) throw std::bad_alloc();
  }
  void ApplyEdit(const lettermill::EditSpan &) noexcept override {}
  std::pair<std::size_t, std::size_t> VisualLine(std::size_t) const override { return {0, 0}; }
  std::size_t VerticalMove(long long, bool) override { return 0; }
  std::optional<std::size_t> ScrollToward(QPoint) override { return std::nullopt; }

 private:
  QWidget *surface_;
};

constexpr char kHead[] = "--------------------";
constexpr int kAt = sizeof kHead - 1;

const char *const kFieldNames[] = {"input field", "output field"};

}  // namespace

class FieldGuaranteeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { lettermill::text::SetGrowthCheck(GrowthAllowed); }
  void cleanupTestCase() { lettermill::text::SetGrowthCheck(nullptr); }

  // Each row: the field, how it starts (text, a typed tail that leaves an
  // undo step, the selection), the edit, and the text it makes.
  void EditsAreWholeOrNotAtAll_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QByteArray>("expected");
    struct Row {
      const char *edit;
      QByteArray expected;
    };
    // The start: a head of 20 bytes ('#' in a row), so that copies of the
    // text allocate, and "abcdef" typed as "abcde" + "f", "bc" selected.
    const Row rows[] = {
        {"move the selection forward", "#adebcf"},
        {"move the selection backward", "#deabcf"},
        {"replace the whole text", "xyz"},
        {"undo", "#abcde"},
        {"redo", "#abcdef"},
        {"drop from outside", "XY#abcdef"},
        {"paste over the selection", "#aPQdef"},
        // Text made for the field as it came, whose storage the text takes.
        {"paste UTF-8 over the whole text", "P\xCF"},
        {"paste UTF-8 into an emptied field", "P\xCF"},
        {"input method commit replacing before the caret", "#ab?def"},
        {"input method commit with a new preedit", "#aKdef"},
        {"type over the selection", "#aZdef"},
    };
    for (int field = 0; field < 2; ++field) {
      for (const Row &row : rows) {
        QTest::addRow("%s: %s", kFieldNames[field], row.edit)
            << field << QString::fromLatin1(row.edit)
            << QByteArray(row.expected).replace("#", kHead);
      }
    }
  }
  void EditsAreWholeOrNotAtAll() {
    QFETCH(int, field);
    QFETCH(QString, edit);
    QFETCH(QByteArray, expected);
    auto form = lettermill::testing::ShownForm();
    const Field f = field == 0 ? EditField(form->Edit1) : MemoField(form->Memo1);
    f.widget->setFocus(Qt::OtherFocusReason);
    FailingNotices notices;
    f.notices(&notices);
    if (edit.startsWith(QLatin1String("paste UTF-8"))) {
      auto *utf8 = new QMimeData;
      utf8->setData(QStringLiteral("text/plain;charset=utf-8"), "P\xD0\x9F");
      QApplication::clipboard()->setMimeData(utf8);
    } else {
      QApplication::clipboard()->setText(QStringLiteral("PQ"));
    }

    auto start = [&] {
      f.set(QByteArray(kHead) + "abcde");
      lettermill::testing::Type(f.widget, QStringLiteral("f"));
      if (edit == "redo") f.undo();
      if (edit == "redo") {
        // redo starts from "abcde" with the step to bring back
      } else if (edit == "move the selection backward") {
        f.select(kAt + 3, kAt + 5);
      } else if (edit == "input method commit replacing before the caret") {
        f.select(kAt + 3, kAt + 3);
      } else if (edit.startsWith(QLatin1String("paste UTF-8"))) {
        f.select(0, static_cast<int>(f.text().size()));
        if (edit.endsWith(QLatin1String("field"))) QTest::keyClick(f.widget, Qt::Key_Delete);
      } else if (edit != "undo") {
        f.select(kAt + 1, kAt + 3);
      }
    };
    auto act = [&] {
      if (edit == "move the selection forward") {
        f.move_selection(kAt + 5);
      } else if (edit == "move the selection backward") {
        f.move_selection(kAt + 0);
      } else if (edit == "replace the whole text") {
        f.set("xyz");
      } else if (edit == "undo") {
        f.undo();
      } else if (edit == "redo") {
        f.redo();
      } else if (edit == "drop from outside") {
        QMimeData dropped;
        dropped.setText(QStringLiteral("XY"));
        QDropEvent drop(f.start_point(), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject *>(f.widget)->event(&drop);
      } else if (edit.startsWith(QLatin1String("paste"))) {
        f.paste();
      } else if (edit == "input method commit replacing before the caret") {
        QInputMethodEvent commit;
        commit.setCommitString(u"c\u0301"_qs, -1, 1);
        QApplication::sendEvent(f.widget, &commit);
      } else if (edit == "input method commit with a new preedit") {
        // A preedit long enough that its copy allocates: the commit and
        // it come as one step, or neither.
        QInputMethodEvent commit(QStringLiteral("composing a longer word"), {});
        commit.setCommitString(QStringLiteral("K"));
        QApplication::sendEvent(f.widget, &commit);
      } else if (edit == "type over the selection") {
        lettermill::testing::Type(f.widget, QStringLiteral("Z"));
      }
    };
    // What an undo then gives, from a field that has not failed.
    auto with_undo = [&](State s) {
      f.undo();
      s.undone = f.text();
      return s;
    };
    start();
    const State before = with_undo(Read(f));
    // A failure inside an event's delivery shows the program's box.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(10);

    // Each way to fail, each point in turn, until an attempt meets none.
    int memory_failures = 0;
    for (const char *way : {"allocation", "growth", "notice"}) {
      int failures = 0;
      for (long point = 0; point < 400; ++point) {
        start();
        notices.fail_at = -1;
        notices.failed = false;
        if (way == std::string_view("allocation")) {
          // The allocation `point` from now fails, once.
          lettermill::testing::ArmAllocationFailure({.pass = point});
        } else if (way == std::string_view("growth")) {
          g_growth_countdown = point;
          g_growth_hit = false;
          g_growth_armed = true;
        } else {
          notices.fail_at = point;
        }
        bool threw = false;
        try {
          act();
        } catch (const std::bad_alloc &) {
          threw = true;
        }
        const bool hit =
            way == std::string_view("allocation") ? lettermill::testing::DisarmAllocationFailure()
            : way == std::string_view("growth")   ? (g_growth_armed = false, g_growth_hit.load())
                                                  : notices.failed;
        notices.fail_at = -1;
        const QString where = QStringLiteral("%1 %2").arg(QString::fromLatin1(way)).arg(point);
        if (qEnvironmentVariableIsSet("GUARANTEE_TRACE")) qDebug() << where << threw << hit;
        if (!hit) {
          // Nothing failed: the edit is made.
          QVERIFY2(!threw, qPrintable(where));
          QCOMPARE(f.text(), expected);
          QVERIFY2(f.layout_fresh(), qPrintable(where));
          break;
        }
        QVERIFY2(f.layout_fresh(), qPrintable(where));
        const bool composing = edit != QLatin1String("input method commit with a new preedit") ||
                               Read(f).preedit == "composing a longer word";
        if (!threw && f.text() == expected && composing) {
          // The failure was in the view catching up after the edit stood,
          // or in the toolkit's event delivery, which showed the box.
          continue;
        }
        ++failures;
        QVERIFY2(f.layout_fresh(), qPrintable(where));
        const State after = with_undo(Read(f));
        QVERIFY2(after == before,
                 qPrintable(where + QStringLiteral(": ") + Describe(after) +
                            QStringLiteral(" instead of ") + Describe(before) +
                            (threw ? QStringLiteral(" thrown") : QStringLiteral(" boxed"))));
      }
      if (way == std::string_view("notice")) QVERIFY2(failures > 0, way);
      memory_failures += way == std::string_view("notice") ? 0 : failures;
    }
    // Small edits may allocate nothing at all (short strings, storage with
    // room); error_box_test fails the large ones.
    qInfo("%d allocation and growth failure points", memory_failures);
  }

  // Deleting that finds no room for its undo step goes ahead by letting go
  // of history; when the layout then cannot follow, the deletion is taken
  // back and the text stays as it was. Each allocation of the deletion
  // fails in turn, and the layout fails always, so one of the turns is the
  // step's copy of the removed bytes. When memory stays out from that turn
  // on, no step can be kept, and a deletion without one cannot be taken
  // back once made: it is refused before the text changes, rather than
  // ending the program.
  void DeletingTakenBackWhenTheLayoutCannotFollow_data() {
    lettermill::testing::AddBoolRows(
        "stays_out", {{"memory out once", false}, {"memory out from then on", true}});
  }
  void DeletingTakenBackWhenTheLayoutCannotFollow() {
    QFETCH(bool, stays_out);
    QWidget surface;
    lettermill::text::TextModel model;
    RefusingView view(&surface);
    lettermill::FieldController controller(&surface, model, view, {.multi_line = true});
    const std::string text(1 << 16, 'a');
    int turns = 0;
    for (long point = 0; point < 400; ++point, ++turns) {
      model.SetText(text);
      model.Select(0, text.size());
      view.failing = true;
      lettermill::testing::ArmAllocationFailure({.pass = point, .from_then_on = stays_out});
      bool threw = false;
      try {
        controller.DeleteSelection();
      } catch (const std::bad_alloc &) {
        threw = true;
      }
      const bool hit = lettermill::testing::DisarmAllocationFailure();
      view.failing = false;
      const QString where = QStringLiteral("allocation %1").arg(point);
      QVERIFY2(threw, qPrintable(where));
      QVERIFY2(model.Text() == text, qPrintable(where));
      QCOMPARE(model.SelectionStart(), std::size_t{0});
      QCOMPARE(model.SelectionEnd(), text.size());
      if (!hit) break;
    }
    QVERIFY(turns > 1);
    // With room again, the deletion goes through.
    controller.DeleteSelection();
    QCOMPARE(model.size(), std::size_t{0});
  }

  // A throw from a receiver of the output field's scroll bar, while the
  // caret goes into view after a run or a move, reaches no noexcept
  // function: the program goes on, the text whole and the caret moved.
  void ScrollBarReceiversMayThrow() {
    auto form = lettermill::testing::ShownForm();
    AnsiMemo *memo = form->Memo1;
    const QByteArray lines = QByteArray("line\r\n").repeated(200);
    memo->SetBytes(std::string_view(lines.constData(), lines.size()));
    memo->setCursorPosition(0);
    bool thrown = false;
    QObject::connect(memo->verticalScrollBar(), &QScrollBar::valueChanged, memo, [&thrown] {
      thrown = true;
      throw std::bad_alloc();
    });
    memo->setCursorPosition(static_cast<int>(lines.size()));
    QVERIFY(thrown);
    QCOMPARE(memo->cursorPosition(), static_cast<int>(lines.size()));
    thrown = false;
    memo->setCursorPosition(0);
    memo->AppendAtEnd("more");
    memo->FinishRun();
    QVERIFY(thrown);
    QCOMPARE(memo->Text(), lines + "more");
    QCOMPARE(memo->cursorPosition(), static_cast<int>(lines.size()) + 4);
  }
};

LETTERMILL_TEST_MAIN(FieldGuaranteeTest)
#include "field_guarantee_test.moc"
