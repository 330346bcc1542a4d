#pragma once

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <initializer_list>
#include <memory>

#include "ansiedit.h"
#include "ansimemo.h"
#include "data_columns.h"
#include "unit1.h"

namespace lettermill::testing {

// A shown, active main window, registered as Form1 like the program's own.
// The test fails when the window does not become active: key presses and
// focus would then go nowhere.
inline std::unique_ptr<TForm1> ShownForm() {
  auto form = std::make_unique<TForm1>();
  Form1 = form.get();
  form->show();
  // Without a window manager nobody hands the focus over: the window asks
  // for it once it is on screen.
  if (QTest::qWaitForWindowExposed(form.get())) form->activateWindow();
  QApplication::setActiveWindow(form.get());
  if (!QTest::qWaitForWindowActive(form.get())) {
    QTest::qFail("the window did not become active", __FILE__, __LINE__);
  }
  return form;
}

// One edit through the editable-text interface assistive tools use, and
// the field's bytes after it: `text` put in at `from` when `to` is
// kInsert, [from, to) deleted when `text` is empty, else replaced by it.
struct AccessibleEdit {
  static constexpr int kInsert = -1;
  int from, to;
  QString text;
  QByteArray after;
};

// Makes `edits` in turn through `iface`'s editable-text interface and
// compares `bytes()` after each; a failure fails the test.
//   CheckAccessibleEdits(iface, [&] { return edit.Text(); },
//                        {{0, 2, {}, "cd"}});  // "abcd": delete "ab"
template <typename Bytes>
void CheckAccessibleEdits(QAccessibleInterface *iface, Bytes bytes,
                          std::initializer_list<AccessibleEdit> edits) {
  QAccessibleEditableTextInterface *editable = iface->editableTextInterface();
  QVERIFY(editable);
  for (const AccessibleEdit &e : edits) {
    if (e.to == AccessibleEdit::kInsert) {
      editable->insertText(e.from, e.text);
    } else if (e.text.isEmpty()) {
      editable->deleteText(e.from, e.to);
    } else {
      editable->replaceText(e.from, e.to, e.text);
    }
    QCOMPARE(bytes(), e.after);
  }
}

// Types `text` into `widget` one character a key press, as a keyboard
// layout that has the characters would; QTest::keyClicks takes Latin-1 only.
inline void Type(QWidget *widget, const QString &text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

}  // namespace lettermill::testing

// Builds the program's own application object so the error box and the
// title are the real ones.
#define LETTERMILL_TEST_MAIN(TestClass)      \
  int main(int argc, char **argv) {          \
    lettermill::Application app(argc, argv); \
    TestClass test;                          \
    return QTest::qExec(&test, argc, argv);  \
  }
