// Real memory exhaustion: the window runs in a child process under an
// address-space limit (setrlimit RLIMIT_AS), a run or a paste outgrows it,
// and the child reports what it saw. The parent checks that the error box
// said "Out of memory.", that the output field kept a prefix of the run's
// output ending at a piece boundary (or the input field its old text), and
// that the program went on: a small run afterwards works and the child
// ends with status 0. A field filled by run after run, the window painted
// after each, must still paint, show the box and close.
//
// The recovery rows go on from there, each over a matrix of limits (a
// little above what the idle window takes, and large ones). A paste that
// fails, in either field, keeps the field's text and its whole history,
// redo step included, and leaves nothing resident. Then the user
// selects all and deletes in both fields, which must work without the box
// however full memory is, undoes the deletion where the room allows,
// pastes and runs something small, copies the result for another program
// to read back (xclip, on the test's X server), drags a few bytes from one
// field into the other, pastes something small again, and opens the
// context menus with a huge clipboard, which must cost next to nothing.
// Two ways start with a paste too large: then a paste that fits and six
// decoding runs, or a run that fills the room, with the selection read
// from outside before the deletion. Each child has a watchdog (alarm), so
// that a hang ends as a crash the parent sees.

#include <sys/resource.h>
#include <unistd.h>

#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "ansiedit.h"
#include "ansimemo.h"
#include "application.h"
#include "data_columns.h"
#include "fieldmime.h"
#include "memoryroom.h"
#include "unit1.h"
#include "xclip_fixture.h"

namespace {

constexpr char kChildFlag[] = "--child";

// The bytes a field holds, compared piece by piece with what they should
// be, without a copy of the field's text: under the limit there is no room
// for one.
template <typename Expected>
bool HoldsPrefixOf(const lettermill::text::GapBuffer &bytes, std::size_t piece, Expected expected) {
  if (bytes.size() % piece != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != expected(i)) return false;
  }
  return true;
}

// The input of the encoding run, and what the run writes for it.
char InputByte(std::size_t i) { return "Hi\xC0"[i % 3]; }
char EncodedByte(std::size_t i) { return "004800690410"[i % 12]; }

// Whether `bytes` are whole encoding runs of `n` input bytes, each with its
// line end, and then the first whole pieces of one more.
bool HoldsRunsOf(const lettermill::text::GapBuffer &bytes, std::size_t n) {
  const std::size_t run = 4 * n + 2;
  return HoldsPrefixOf(bytes, 1, [run](std::size_t i) {
    const std::size_t at = i % run;
    return at < run - 2 ? EncodedByte(at) : "\r\n"[at - (run - 2)];
  });
}

// Clicks the error box's OK once it shows, remembering its text.
void AnswerTheBox(QString *text) {
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, text] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      *text = box->text();
      timer->stop();
      timer->deleteLater();
      box->button(QMessageBox::Ok)->click();
    }
  });
  timer->start(20);
}

// One line per fact, its value percent-encoded so that line ends in it
// survive.
void Say(const char *key, const QString &value) {
  std::printf("%s=%s\n", key, value.toUtf8().toPercentEncoding().constData());
  std::fflush(stdout);
}

// Every box that shows, its OK clicked, for the steps that must show none
// or one.
class BoxWatch {
 public:
  BoxWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        seen_ << box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer_.start(20);
  }
  // The boxes since the last call, joined by "|"; empty for none.
  QString Take() {
    QApplication::processEvents();
    const QString all = seen_.join(u'|');
    seen_.clear();
    return all;
  }

 private:
  QTimer timer_;
  QStringList seen_;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The text of each action that --room measures.
constexpr std::size_t kRoomText = 64 * kMiB;

// How long a child may take before its watchdog ends it: the largest
// limit's rows take well under a minute.
constexpr unsigned kWatchdogSeconds = 240;

void Key(QWidget *field, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field, key, mods);
}

// The two fields as the child's lines name them, the output field first.
struct NamedField {
  const char *name;
  QWidget *widget;
  const lettermill::text::TextModel *model;
};
std::array<NamedField, 2> FieldsOf(TForm1 &form) {
  return {{{"memo", form.Memo1, &form.Memo1->Model()}, {"edit", form.Edit1, &form.Edit1->Model()}}};
}

// Opens `field`'s context menu with the mouse, as a right click does, and
// reports whether it showed with Paste enabled, and how much resident
// memory that took.
void RightClick(const char *name, QWidget *field, BoxWatch &boxes) {
  const std::size_t before = lettermill::MemoryInUseNow().resident;
  const QPoint at(4, 4);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
  QApplication::sendEvent(field, &event);
  QApplication::processEvents();
  const std::size_t after = lettermill::MemoryInUseNow().resident;
  auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
  bool paste = false;
  if (menu) {
    for (QAction *action : menu->actions()) {
      if (action->objectName() == QLatin1String("edit-paste")) paste = action->isEnabled();
    }
    menu->close();
  }
  const std::string key(name);
  Say((key + ".menu").c_str(), menu && paste ? "paste" : menu ? "no paste" : "none");
  Say((key + ".grew").c_str(), QString::number(after > before ? (after - before) / kMiB : 0));
  Say((key + ".box").c_str(), boxes.Take());
}

// Has another program read the X selection `which` ("primary") whole,
// this one serving it meanwhile; gives how many bytes it got, counted
// there (wc), so that none of them need room here.
QByteArray ReadElsewhere(const QString &which) {
  QProcess reader;
  reader.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("xclip -o -selection %1 | wc -c").arg(which)});
  QElapsedTimer timer;
  timer.start();
  while (reader.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    reader.waitForFinished(5);
  }
  if (reader.state() != QProcess::NotRunning) reader.kill(), reader.waitForFinished();
  return reader.readAllStandardOutput().trimmed();
}

// Drags the first four bytes of the output field onto the end of the
// input field's text. The drag runs a loop of its own, in which the drop
// is handed to the input field and the drag then ends.
void DragIntoInput(TForm1 &form) {
  // A press starts a drag only in the field that has the focus, which
  // the window has only once it is active; without a window manager it
  // is made so here.
  QApplication::setActiveWindow(&form);
  form.Memo1->setFocus(Qt::OtherFocusReason);
  Key(form.Memo1, Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < 4; ++i) Key(form.Memo1, Qt::Key_Right, Qt::ShiftModifier);
  QWidget *view = form.Memo1->viewport();
  // Halfway to the caret: on the selection, where a press starts a drag.
  const QRect caret = form.Memo1->CaretRect();
  const QPoint press(caret.left() / 2 + 1, caret.center().y());
  const QPoint away = press + QPoint(4 * QApplication::startDragDistance(), 0);
  QTimer drop;
  drop.setSingleShot(true);
  QObject::connect(&drop, &QTimer::timeout, [&form] {
    if (QDrag *drag = form.Memo1->findChild<QDrag *>()) {
      const std::size_t end = form.Edit1->Model().size();
      const QPointF at(form.Edit1->XOf(end).value_or(0), form.Edit1->height() / 2.0);
      QDropEvent event(at, Qt::CopyAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
      static_cast<QObject *>(form.Edit1)->event(&event);
    }
    QDrag::cancel();
  });
  drop.start(0);
  auto mouse = [view](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  };
  mouse(QEvent::MouseButtonPress, press, Qt::LeftButton);
  mouse(QEvent::MouseMove, away, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, away, Qt::NoButton);
}

// After memory ran out: every way back the user has, each without the
// box, and each told by its own lines.
void Recover(TForm1 &form, BoxWatch &boxes, std::size_t limit, bool read_primary) {
  // Both fields, all selected and deleted; the deletion undone where the
  // room allows (all of it back, or the box and nothing back), and
  // deleted again.
  for (const NamedField &f : FieldsOf(form)) {
    const std::string key(f.name);
    // One Backspace at the end first: the smallest deletion.
    const std::size_t full = f.model->size();
    Key(f.widget, Qt::Key_End, Qt::ControlModifier);
    Key(f.widget, Qt::Key_Backspace);
    Say((key + ".backspacebox").c_str(), boxes.Take());
    Say((key + ".backspaced").c_str(), QString::number(full - f.model->size()));
    const std::size_t held = f.model->size();
    Key(f.widget, Qt::Key_A, Qt::ControlModifier);
    Say((key + ".selected").c_str(), f.model->SelectionEnd() - f.model->SelectionStart() == held
                                         ? QStringLiteral("all")
                                         : QStringLiteral("part"));
    Say((key + ".selectbox").c_str(), boxes.Take());
    if (read_primary) {
      // Another program reads the selection before it goes: whatever it
      // gets, this program goes on. Only its size comes back here, where
      // there is no room for the text.
      ReadElsewhere(QStringLiteral("primary"));
      Say((key + ".primarybox").c_str(), boxes.Take());
    }
    Key(f.widget, Qt::Key_Delete);
    Say((key + ".deletebox").c_str(), boxes.Take());
    Say((key + ".left").c_str(), QString::number(f.model->size()));
    Key(f.widget, Qt::Key_Z, Qt::ControlModifier);
    const QString undo_box = boxes.Take();
    const std::size_t back = f.model->size();
    QString undo;
    if (back == held && undo_box.isEmpty()) {
      undo = QStringLiteral("whole");
    } else if (back == 0 && undo_box == QLatin1String("Out of memory.")) {
      undo = QStringLiteral("boxed");
    } else if (back == 0 && undo_box.isEmpty() && !f.model->CanUndo()) {
      // The deletion found no room to keep its step.
      undo = QStringLiteral("none");
    } else {
      undo = QStringLiteral("broken: %1 of %2 bytes back, box \"%3\"")
                 .arg(back)
                 .arg(held)
                 .arg(undo_box);
    }
    Say((key + ".undo").c_str(), undo);
    Key(f.widget, Qt::Key_A, Qt::ControlModifier);
    Key(f.widget, Qt::Key_Delete);
    Say((key + ".againbox").c_str(), boxes.Take());
    Say((key + ".againleft").c_str(), QString::number(f.model->size()));
  }
  // What is left under the limit with both fields empty, for the figures.
  {
    const std::size_t in_use = lettermill::MemoryInUseNow().address_space;
    Say("emptiedleft", QString::number(limit > in_use ? (limit - in_use) / kMiB : 0));
  }
  // A small paste into the input field, and a small run.
  QApplication::clipboard()->setText(QStringLiteral("Hi"));
  Key(form.Edit1, Qt::Key_V, Qt::ControlModifier);
  // Told without a copy of a field that kept what it had: there may be
  // no room for one.
  const auto &in = form.Edit1->Model();
  Say("smallpaste", in.size() <= 16 ? QString::fromStdString(in.Text())
                                    : QStringLiteral("%1 bytes").arg(in.size()));
  Say("smallpastebox", boxes.Take());
  const std::size_t before = form.Memo1->Model().bytes().size();
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  const auto &out = form.Memo1->Model().bytes();
  Say("after", out.size() - before <= 16
                   ? QString::fromStdString(out.Copy(before, out.size() - before))
                   : QStringLiteral("%1 bytes").arg(out.size() - before));
  Say("afterbox", boxes.Take());
  // The result copied, and read back by another program, which this one
  // serves meanwhile; then something small pasted once more.
  Key(form.Memo1, Qt::Key_A, Qt::ControlModifier);
  Key(form.Memo1, Qt::Key_C, Qt::ControlModifier);
  Say("copybox", boxes.Take());
  const QByteArray read = lettermill::testing::Xclip(
      {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  Say("readback",
      QString::fromUtf8(read.size() <= 16 ? read : QByteArray::number(read.size()) + " bytes"));
  // A few bytes dragged from one field into the other.
  DragIntoInput(form);
  Say("dragged", in.size() <= 16 ? QString::fromStdString(in.Text())
                                 : QStringLiteral("%1 bytes").arg(in.size()));
  Say("dragbox", boxes.Take());
  QApplication::clipboard()->setText(QStringLiteral("0041"));
  Key(form.Edit1, Qt::Key_A, Qt::ControlModifier);
  Key(form.Edit1, Qt::Key_V, Qt::ControlModifier);
  Say("secondpaste", in.size() <= 16 ? QString::fromStdString(in.Text())
                                     : QStringLiteral("%1 bytes").arg(in.size()));
  Say("secondpastebox", boxes.Take());
  // A huge clipboard: the menus look at its formats, not at its text. As
  // large as what is left allows: a deleted text's storage stays with its
  // field for the next text there.
  const std::size_t in_use = lettermill::MemoryInUseNow().address_space;
  const std::size_t left = limit > in_use ? limit - in_use : 0;
  const auto chars = static_cast<qsizetype>(left / 4);
  Say("menuclipboard", QString::number(chars));
  QApplication::clipboard()->setText(QString(chars, u'7'));
  RightClick("editmenu", form.Edit1, boxes);
  // The output field takes the mouse on its viewport.
  RightClick("memomenu", form.Memo1->viewport(), boxes);
  QApplication::clipboard()->clear();
}

// The child: `scenario` under `limit`: a number of bytes, or "idle+N",
// N bytes above what the process takes once its window stands.
int Child(int argc, char **argv, const QString &scenario, const QString &limit_arg) {
  alarm(kWatchdogSeconds);
  const bool above_idle = limit_arg.startsWith(QLatin1String("idle+"));
  std::size_t limit = above_idle ? 0 : limit_arg.toULongLong();
  auto set_limit = [&limit] {
    rlimit rl{limit, limit};
    return setrlimit(RLIMIT_AS, &rl) == 0;
  };
  if (!above_idle && !set_limit()) return 3;
  lettermill::Application app(argc, argv);
  TForm1 form;
  Form1 = &form;
  form.show();
  // The window stands once it is shown and painted: on a busy machine the
  // first paint (fonts, glyph tables, the backing store) comes later than
  // one pass of events, and would take its memory from the room below.
  if (!QTest::qWaitForWindowExposed(&form, 20000)) return 3;
  form.repaint();
  QApplication::processEvents();
  // Above idle: the limit comes once the window stands and the input
  // field holds the run's input, so that the room is all the run's.
  const std::size_t above = above_idle ? limit_arg.mid(5).toULongLong() : 0;
  auto limit_above_idle = [&] {
    limit = lettermill::MemoryInUseNow().address_space + above;
    return set_limit();
  };
  auto room_now = [&limit] {
    const std::size_t in_use = lettermill::MemoryInUseNow().address_space;
    return limit > in_use ? limit - in_use : 0;
  };

  if (scenario.startsWith(QLatin1String("room:"))) {
    // One user action on a field holding kRoomText bytes, the limit set
    // just before it: did it act whole, without the box?
    BoxWatch boxes;
    const QString action = scenario.mid(5);
    const bool memo = action.startsWith(QLatin1String("memo."));
    QWidget *field = memo ? static_cast<QWidget *>(form.Memo1) : form.Edit1;
    const lettermill::text::TextModel &model = memo ? form.Memo1->Model() : form.Edit1->Model();
    const std::string text(kRoomText, '7');
    memo ? form.Memo1->SetBytes(text) : form.Edit1->SetBytes(text);
    const std::string what = action.mid(5).toStdString();
    // What comes before the action, unlimited.
    if (what != "end-home") Key(field, Qt::Key_A, Qt::ControlModifier);
    if (what == "select-all" || what == "end-home") Key(field, Qt::Key_End);
    if (what == "undo-delete") Key(field, Qt::Key_Delete);
    boxes.Take();
    if (above_idle && !limit_above_idle()) return 3;
    bool done = false;
    if (what == "select-all") {
      Key(field, Qt::Key_A, Qt::ControlModifier);
      done = model.SelectionEnd() - model.SelectionStart() == kRoomText;
    } else if (what == "end-home") {
      Key(field, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
      done = model.SelectionEnd() - model.SelectionStart() == kRoomText;
    } else if (what == "copy") {
      Key(field, Qt::Key_C, Qt::ControlModifier);
      const auto *mime =
          qobject_cast<const lettermill::FieldMime *>(QApplication::clipboard()->mimeData());
      done = mime != nullptr;
    } else if (what == "cut") {
      Key(field, Qt::Key_X, Qt::ControlModifier);
      done = model.size() == 0;
    } else if (what == "delete") {
      Key(field, Qt::Key_Delete);
      done = model.size() == 0;
    } else if (what == "type-over") {
      Key(field, Qt::Key_X);
      done = model.size() == 1;
    } else if (what == "undo-delete") {
      Key(field, Qt::Key_Z, Qt::ControlModifier);
      done = model.size() == kRoomText;
    }
    Say("done", done && boxes.Take().isEmpty() ? "yes" : "no");
    return 0;
  }

  if (scenario.startsWith(QLatin1String("recover:"))) {
    BoxWatch boxes;
    const QString how = scenario.mid(8);
    // The runs' input comes before the limit, so that the room is all the
    // run's (and the paste's, for the way that pastes first).
    const bool paste_first = how == QLatin1String("paste") || how == QLatin1String("paste-decode");
    if (paste_first && above_idle && !limit_above_idle()) return 3;
    const std::size_t room = above_idle ? above : room_now();
    Say("room", QString::number(room));
    if (how == QLatin1String("paste")) {
      // Each field holds "keep" with a step to undo (the typed "p") and
      // one to redo (the "X" typed and undone): the failed paste must keep
      // both.
      for (QWidget *field :
           {static_cast<QWidget *>(form.Edit1), static_cast<QWidget *>(form.Memo1)}) {
        if (field == form.Edit1) {
          form.Edit1->SetBytes("kee");
        } else {
          form.Memo1->SetBytes("kee");
        }
        Key(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral("p"));
        Key(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral("X"));
        Key(field, Qt::Key_Z, Qt::ControlModifier);
      }
      const std::size_t resident = lettermill::MemoryInUseNow().resident;
      // Text, which runs out as it is made into bytes; then a field's own
      // bytes, which have room to be taken but not to go in, so that the
      // failure is the field's own.
      QApplication::clipboard()->setText(QString(static_cast<qsizetype>(room / 3), u'7'));
      Key(form.Edit1, Qt::Key_V, Qt::ControlModifier);
      Say("box", boxes.Take());
      Key(form.Memo1, Qt::Key_V, Qt::ControlModifier);
      Say("memobox", boxes.Take());
      QApplication::clipboard()->clear();
      const std::size_t now = lettermill::MemoryInUseNow().resident;
      Say("pastegrew", QString::number(now > resident ? (now - resident) / kMiB : 0));
      const std::size_t own =
          room > lettermill::kKeptRoom ? (room - lettermill::kKeptRoom) / 5 * 2 : 0;
      QApplication::clipboard()->setMimeData(
          lettermill::FieldMime::Snapshot(std::string(own, '7')));
      // What the two failed pastes keep, beside the clipboard's own bytes.
      const std::size_t held = lettermill::MemoryInUseNow().resident;
      Key(form.Edit1, Qt::Key_V, Qt::ControlModifier);
      Key(form.Memo1, Qt::Key_V, Qt::ControlModifier);
      Say("bytesboxes", boxes.Take());
      const std::size_t after = lettermill::MemoryInUseNow().resident;
      Say("bytesgrew", QString::number(after > held ? (after - held) / kMiB : 0));
      QApplication::clipboard()->clear();
      const auto &in = form.Edit1->Model().bytes();
      Say("kept", QString::number(in.size()));
      Say("prefix", in.ToString() == "keep" ? "yes" : "no");
      Say("memokept", QString::fromStdString(form.Memo1->Model().Text()));
      // The history as it was: redo brings the "X" back, and two undos
      // lead back to "kee".
      for (const NamedField &f : FieldsOf(form)) {
        QStringList seen;
        seen << QStringLiteral("%1 undo, %2 redo")
                    .arg(f.model->UndoSteps())
                    .arg(f.model->RedoSteps());
        Key(f.widget, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        seen << QString::fromStdString(f.model->Text());
        Key(f.widget, Qt::Key_Z, Qt::ControlModifier);
        Key(f.widget, Qt::Key_Z, Qt::ControlModifier);
        seen << QString::fromStdString(f.model->Text());
        // Back to "keep" for the recovery.
        Key(f.widget, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        seen << QString::fromStdString(f.model->Text()) << boxes.Take();
        Say((std::string(f.name) + ".history").c_str(), seen.join(u','));
      }
    } else if (how == QLatin1String("paste-decode")) {
      // A paste too large for the room, then one that fits, of codes, and
      // six decoding runs of it: the fields hold a fifth of the room.
      QApplication::clipboard()->setText(QString(static_cast<qsizetype>(room / 3), u'7'));
      Key(form.Edit1, Qt::Key_V, Qt::ControlModifier);
      Say("box", boxes.Take());
      const auto n = static_cast<qsizetype>(room / 12 / 8 * 8);
      {
        QString codes(n, u'0');
        for (qsizetype i = 0; i < n; ++i) codes[i] = QLatin1Char("00480069"[i % 8]);
        QApplication::clipboard()->setText(codes);
      }
      Key(form.Edit1, Qt::Key_A, Qt::ControlModifier);
      Key(form.Edit1, Qt::Key_V, Qt::ControlModifier);
      QApplication::clipboard()->clear();
      Say("codespasted", form.Edit1->Model().size() == static_cast<std::size_t>(n)
                             ? QStringLiteral("whole")
                             : QString::number(form.Edit1->Model().size()));
      Say("codespastebox", boxes.Take());
      QStringList run_boxes;
      for (int run = 0; run < 6; ++run) {
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        form.repaint();
        run_boxes << boxes.Take();
      }
      Say("decodeboxes", run_boxes.join(u'|'));
      const auto &out = form.Memo1->Model().bytes();
      Say("kept", QString::number(out.size()));
      Say("prefix", out.size() >= 4 && out.Copy(0, 4) == "HiHi" ? "yes" : "no");
    } else if (how == QLatin1String("paste-encode")) {
      // A paste too large for the room, then a run whose output alone
      // fills it; the recovery reads the selection from outside.
      const std::size_t n = room / 4;
      {
        std::string input(n, '\0');
        for (std::size_t i = 0; i < n; ++i) input[i] = InputByte(i);
        form.Edit1->SetBytes(input);
      }
      if (above_idle && !limit_above_idle()) return 3;
      QApplication::clipboard()->setText(QString(static_cast<qsizetype>(room / 3), u'7'));
      Key(form.Memo1, Qt::Key_V, Qt::ControlModifier);
      QApplication::clipboard()->clear();
      Say("pastebox", boxes.Take());
      QTest::mouseClick(form.Button2, Qt::LeftButton);
      form.repaint();
      Say("box", boxes.Take());
      const auto &out = form.Memo1->Model().bytes();
      Say("kept", QString::number(out.size()));
      Say("prefix", HoldsRunsOf(out, n) ? "yes" : "no");
    } else {
      // One run of a quarter of the room, whose output alone fills it, or
      // runs of a sixty-fourth each until one does not fit.
      const bool one = how == QLatin1String("encode");
      const std::size_t n = one ? room / 4 : room / 64;
      {
        std::string input(n, '\0');
        for (std::size_t i = 0; i < n; ++i) input[i] = InputByte(i);
        form.Edit1->SetBytes(input);
      }
      if (above_idle && !limit_above_idle()) return 3;
      QString box;
      int runs = 0;
      while (box.isEmpty() && runs < (one ? 1 : 64)) {
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        form.repaint();
        box = boxes.Take();
        ++runs;
      }
      Say("box", box);
      Say("runs", QString::number(runs));
      const auto &out = form.Memo1->Model().bytes();
      Say("kept", QString::number(out.size()));
      Say("prefix", HoldsRunsOf(out, n) ? "yes" : "no");
    }
    Recover(form, boxes, limit, how == QLatin1String("paste-encode"));
    form.close();
    Say("closed", "yes");
    return 0;
  }

  if (above_idle && !limit_above_idle()) return 3;
  QString box;
  AnswerTheBox(&box);
  // What is left under the limit once the window stands: the sizes below
  // are parts of it, so that each scenario outgrows it at any limit.
  const std::size_t in_use = lettermill::MemoryInUseNow().address_space;
  const std::size_t room = limit > in_use ? limit - in_use : 0;
  Say("room", QString::number(room));
  if (scenario.startsWith(QLatin1String("encode"))) {
    // A quarter of the room as input unless told: its encoding alone fills
    // the room.
    const qsizetype colon = scenario.indexOf(u':');
    const std::size_t n = colon > 0 ? scenario.mid(colon + 1).toULongLong() : room / 4;
    {
      std::string input(n, '\0');
      for (std::size_t i = 0; i < n; ++i) input[i] = InputByte(i);
      form.Edit1->SetBytes(input);
    }
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QApplication::processEvents();
    const auto &out = form.Memo1->Model().bytes();
    Say("box", box);
    Say("kept", QString::number(out.size()));
    Say("prefix", HoldsPrefixOf(out, 4, EncodedByte) ? "yes" : "no");
  } else if (scenario == QLatin1String("paste")) {
    // A third of the room as characters: the clipboard holds them as
    // UTF-16, and the field would need them once more as bytes.
    const qsizetype n = static_cast<qsizetype>(room / 3);
    form.Edit1->SetBytes("keep");
    form.Edit1->selectAll();
    QApplication::clipboard()->setText(QString(n, u'7'));
    form.Edit1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(form.Edit1, Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
    QApplication::clipboard()->clear();
    Say("box", box);
    const auto &in = form.Edit1->Model().bytes();
    Say("kept", QString::number(in.size()));
    Say("prefix", in.ToString() == "keep" ? "yes" : "no");
    // The paste took nothing, selection and all.
    Say("selected", form.Edit1->selectedText());
  } else if (scenario == QLatin1String("fill")) {
    // Runs of a sixty-fourth of the room each, the window painted whole
    // after every one, until memory runs out: painting goes on however
    // full the field is.
    const std::size_t n = room / 64;
    {
      std::string input(n, '\0');
      for (std::size_t i = 0; i < n; ++i) input[i] = InputByte(i);
      form.Edit1->SetBytes(input);
    }
    int runs = 0;
    while (box.isEmpty() && runs < 64) {
      QTest::mouseClick(form.Button2, Qt::LeftButton);
      form.repaint();
      QApplication::processEvents();
      ++runs;
    }
    const auto &out = form.Memo1->Model().bytes();
    Say("box", box);
    Say("kept", QString::number(out.size()));
    // Whole runs, each with its line end, then the cut-short one.
    Say("prefix", HoldsRunsOf(out, n) ? "yes" : "no");
    Say("runs", QString::number(runs));
    // The field filled what memory there was: closing is what is left to
    // try, and it must end the program cleanly.
    form.close();
    return 0;
  } else {
    return 4;
  }
  // The program goes on: a small run appends behind what was kept.
  form.Edit1->SetBytes("Hi");
  const std::size_t before = form.Memo1->Model().bytes().size();
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  const auto &out = form.Memo1->Model().bytes();
  Say("after", QString::fromStdString(out.Copy(before, out.size() - before)));
  form.close();
  return 0;
}

}  // namespace

// Runs a child and gathers what it said.
struct ChildRun {
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  bool finished = false;
  QMap<QString, QString> said;
};
ChildRun RunChild(const QString &scenario, const QString &limit) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(kChildFlag), scenario, limit});
  ChildRun run;
  // The child's watchdog ends it first; this only guards the parent.
  run.finished = child.waitForFinished((kWatchdogSeconds + 60) * 1000);
  if (!run.finished) child.kill(), child.waitForFinished();
  run.status = child.exitStatus();
  run.code = child.exitCode();
  for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) {
      run.said[QString::fromUtf8(line.left(eq))] =
          QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
    }
  }
  return run;
}

class OomTest : public QObject {
  Q_OBJECT

 private slots:
  // Each way of filling memory, then every way back, under each limit.
  void RecoversUnderALimit_data() {
    lettermill::testing::AddColumns<QString, QString>("how", "limit");
    const struct {
      const char *name;
      const char *arg;
    } limits[] = {
        {"idle + 50 MiB", "idle+52428800"},   {"idle + 100 MiB", "idle+104857600"},
        {"idle + 300 MiB", "idle+314572800"}, {"1024 MiB", "1073741824"},
        {"4096 MiB", "4294967296"},
    };
    const struct {
      const char *how, *name;
    } ways[] = {{"paste", "paste too large"},
                {"encode", "run fills"},
                {"fill", "run after run"},
                {"paste-decode", "paste too large, decoding runs"},
                {"paste-encode", "paste too large, run fills"}};
    for (const auto &way : ways) {
      for (const auto &limit : limits) {
        const QByteArray name = QByteArray(way.name) + ", then recovery, under " + limit.name;
        QTest::newRow(name.constData())
            << QString::fromLatin1(way.how) << QString::fromLatin1(limit.arg);
      }
    }
  }
  void RecoversUnderALimit() {
    QFETCH(QString, how);
    QFETCH(QString, limit);
    const ChildRun run = RunChild(QStringLiteral("recover:") + how, limit);
    const auto &said = run.said;
    qInfo(
        "%s under %s: %s bytes of room, kept %s bytes after %s runs; undo: memo %s, edit %s; "
        "%s MiB left with the fields emptied",
        qPrintable(how), qPrintable(limit), qPrintable(said["room"]), qPrintable(said["kept"]),
        qPrintable(said.value("runs", "no")), qPrintable(said["memo.undo"]),
        qPrintable(said["edit.undo"]), qPrintable(said["emptiedleft"]));
    // Every check is made, and the ones that failed are named together:
    // one row shows which ways back are broken under its limit.
    QStringList failed;
    auto check = [&failed](bool ok, const QString &what) {
      if (!ok) failed << what;
    };
    auto is = [&said](const char *key, const QString &value) { return said[key] == value; };
    const QString none;
    check(run.finished, QStringLiteral("hung past the watchdog"));
    check(run.status == QProcess::NormalExit && run.code == 0,
          QStringLiteral("exit %1 (%2)")
              .arg(run.code)
              .arg(run.status == QProcess::NormalExit ? "normal" : "crash"));
    // Memory ran out where it should, and what was there stayed.
    check(is("box", QStringLiteral("Out of memory.")),
          QStringLiteral("no box where memory ran out"));
    check(is("prefix", QStringLiteral("yes")), QStringLiteral("text before or the prefix lost"));
    if (how == QLatin1String("paste")) {
      check(is("kept", QStringLiteral("4")), QStringLiteral("the input field changed"));
      check(
          is("memobox", QStringLiteral("Out of memory.")) && is("memokept", QStringLiteral("keep")),
          QStringLiteral("output field: the paste too large"));
      check(is("bytesboxes", QStringLiteral("Out of memory.|Out of memory.")),
            QStringLiteral("a field's own bytes too large: %1").arg(said["bytesboxes"]));
      check(said.contains("bytesgrew") && said["bytesgrew"].toInt() <= 16,
            QStringLiteral("%1 MiB kept after the failed pastes of bytes").arg(said["bytesgrew"]));
      for (const char *field : {"edit", "memo"}) {
        // Undo and redo steps both kept, and no box on the way.
        check(is((std::string(field) + ".history").c_str(),
                 QStringLiteral("1 undo, 1 redo,keepX,kee,keep,")),
              QStringLiteral("%1: history after the failed paste (%2)")
                  .arg(field, said[(std::string(field) + ".history").c_str()]));
      }
      check(said.contains("pastegrew") && said["pastegrew"].toInt() <= 16,
            QStringLiteral("%1 MiB kept after the failed paste").arg(said["pastegrew"]));
    } else {
      check(said["kept"].toLongLong() > 0, QStringLiteral("nothing kept"));
    }
    if (how == QLatin1String("fill")) check(said["runs"].toInt() > 1, QStringLiteral("one run"));
    // Every way back works, without the box.
    for (const char *field : {"memo", "edit"}) {
      const std::string f(field);
      auto step = [&](const char *what) { return QStringLiteral("%1: %2").arg(field, what); };
      // Backspace takes a byte, or a CR LF whole in the output field; in an
      // empty field nothing.
      const int took = said[(f + ".backspaced").c_str()].toInt();
      check(is((f + ".backspacebox").c_str(), none) && took >= 0 && took <= 2, step("backspace"));
      check(is((f + ".selected").c_str(), QStringLiteral("all")) &&
                is((f + ".selectbox").c_str(), none),
            step("select all"));
      check(is((f + ".deletebox").c_str(), none) && is((f + ".left").c_str(), QStringLiteral("0")),
            step("delete"));
      check(said.contains((f + ".undo").c_str()) &&
                !said[(f + ".undo").c_str()].startsWith(QLatin1String("broken")),
            step("undo"));
      check(is((f + ".againbox").c_str(), none) &&
                is((f + ".againleft").c_str(), QStringLiteral("0")),
            step("delete after undo"));
    }
    check(is("smallpaste", QStringLiteral("Hi")) && is("smallpastebox", none),
          QStringLiteral("small paste"));
    check(is("after", QStringLiteral("00480069\r\n")) && is("afterbox", none),
          QStringLiteral("small run"));
    check(is("copybox", none) && said["readback"].trimmed() == QLatin1String("00480069"),
          QStringLiteral("copy read back from outside (%1)").arg(said["readback"]));
    check(is("dragged", QStringLiteral("Hi0048")) && is("dragbox", none),
          QStringLiteral("small drag (%1)").arg(said["dragged"]));
    check(is("secondpaste", QStringLiteral("0041")) && is("secondpastebox", none),
          QStringLiteral("small paste after the copy"));
    if (how == QLatin1String("paste-decode")) {
      check(is("codespasted", QStringLiteral("whole")) && is("codespastebox", none),
            QStringLiteral("the paste that fits (%1)").arg(said["codespasted"]));
      check(is("decodeboxes", QStringLiteral("|||||")), QStringLiteral("decoding runs"));
    }
    if (how == QLatin1String("paste-encode")) {
      check(is("pastebox", QStringLiteral("Out of memory.")),
            QStringLiteral("no box for the paste too large"));
    }
    for (const char *menu : {"editmenu", "memomenu"}) {
      const std::string m(menu);
      check(is((m + ".menu").c_str(), QStringLiteral("paste")) &&
                said[(m + ".grew").c_str()].toInt() <= 16 && is((m + ".box").c_str(), none),
            QStringLiteral("%1 with a huge clipboard").arg(menu));
    }
    check(is("closed", QStringLiteral("yes")), QStringLiteral("close"));
    qInfo("%s", qPrintable(QStringLiteral("failed: ") +
                           (failed.isEmpty() ? QStringLiteral("none") : failed.join(", "))));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(", ")));
  }

  void RunsAndPastesUnderALimit_data() {
    lettermill::testing::AddColumns<QString, qlonglong>("scenario", "limit");
    const qlonglong mib = 1 << 20;
    for (const char *scenario : {"encode", "paste", "fill"}) {
      for (const qlonglong limit : {256 * mib, 1024 * mib, 3072 * mib}) {
        // Filling by many runs is slow at the largest limit, and the
        // smaller ones show the same.
        if (qstrcmp(scenario, "fill") == 0 && limit > 1024 * mib) continue;
        const QByteArray name =
            QByteArray(scenario) + " under " + QByteArray::number(limit / mib) + " MiB";
        QTest::newRow(name.constData()) << QString::fromLatin1(scenario) << limit;
      }
    }
  }
  void RunsAndPastesUnderALimit() {
    QFETCH(QString, scenario);
    QFETCH(qlonglong, limit);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildFlag), scenario, QString::number(limit)});
    QVERIFY(child.waitForFinished(600000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QMap<QString, QString> said;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
      const qsizetype eq = line.indexOf('=');
      if (eq > 0) {
        said[QString::fromUtf8(line.left(eq))] =
            QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
      }
    }
    qInfo("%s: %s bytes of room, kept %s bytes", qPrintable(scenario), qPrintable(said["room"]),
          qPrintable(said["kept"]));
    QCOMPARE(said["box"], QStringLiteral("Out of memory."));
    QCOMPARE(said["prefix"], QStringLiteral("yes"));
    if (scenario != QLatin1String("paste")) QVERIFY(said["kept"].toLongLong() > 0);
    if (scenario == QLatin1String("fill")) QVERIFY(said["runs"].toInt() > 1);
    if (scenario == QLatin1String("paste")) QCOMPARE(said["selected"], QStringLiteral("keep"));
    if (scenario != QLatin1String("fill")) QCOMPARE(said["after"], QStringLiteral("00480069\r\n"));
  }
};

// Prints the largest input that an encoding run converts whole under
// `limit`, found by bisection over child runs. For figures, not a test:
//   oom_test --largest 1073741824
int Largest(std::size_t limit) {
  auto whole = [limit](std::size_t n) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildFlag), QStringLiteral("encode:%1").arg(n),
                 QString::number(limit)});
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    return child.exitCode() == 0 && out.contains("\nbox=\n") &&
           out.contains("kept=" + QByteArray::number(static_cast<qulonglong>(4 * n + 2)));
  };
  std::size_t good = 0, bad = limit;
  while (bad - good > (std::size_t{1} << 20)) {
    const std::size_t mid = good + (bad - good) / 2;
    (whole(mid) ? good : bad) = mid;
  }
  std::printf("limit %zu MiB: %zu MiB of input encodes whole\n", limit >> 20, good >> 20);
  return 0;
}

// Prints the room each user action needs on a field of kRoomText bytes,
// as a multiple of the text: the least limit above idle under which it
// acts whole without the box, found by bisection over child runs. For
// figures, not a test:
//   oom_test --room
int Room() {
  const char *actions[] = {
      "memo.select-all", "memo.end-home",    "memo.copy",       "memo.cut",        "memo.delete",
      "memo.type-over",  "memo.undo-delete", "edit.select-all", "edit.end-home",   "edit.copy",
      "edit.cut",        "edit.delete",      "edit.type-over",  "edit.undo-delete"};
  for (const char *action : actions) {
    auto acts = [action](std::size_t room) {
      QProcess child;
      child.start(QCoreApplication::applicationFilePath(),
                  {QString::fromLatin1(kChildFlag), QStringLiteral("room:") + action,
                   QStringLiteral("idle+%1").arg(room)});
      child.waitForFinished(-1);
      return child.exitCode() == 0 && child.readAllStandardOutput().contains("done=yes\n");
    };
    std::size_t bad = 0, good = 16 * kRoomText;
    if (!acts(good)) {
      std::printf("%-18s more than %zu MiB\n", action, good >> 20);
      continue;
    }
    while (good - bad > kMiB / 2) {
      const std::size_t mid = bad + (good - bad) / 2;
      (acts(mid) ? good : bad) = mid;
    }
    std::printf("%-18s %6.1f MiB  %5.2f x the text\n", action, double(good) / kMiB,
                double(good) / double(kRoomText));
    std::fflush(stdout);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0) {
    return Child(argc, argv, QString::fromLatin1(argv[2]), QString::fromLatin1(argv[3]));
  }
  if (argc == 2 && qstrcmp(argv[1], "--room") == 0) {
    QCoreApplication app(argc, argv);
    return Room();
  }
  if (argc == 3 && qstrcmp(argv[1], "--largest") == 0) {
    QCoreApplication app(argc, argv);
    return Largest(std::stoull(argv[2]));
  }
  QCoreApplication app(argc, argv);
  OomTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "oom_test.moc"
