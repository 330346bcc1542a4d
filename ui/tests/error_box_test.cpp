// An exception that leaves a click handler: the error box, what stays in
// the output field, and the application going on.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <new>

#include "application.h"
#include "form_fixture.h"
#include "wrap_index.h"

// Allocation failure on demand: once armed, the first allocation of at least
// `g_fail_at` bytes throws std::bad_alloc, and the switch disarms itself.
namespace {
std::atomic<std::size_t> g_fail_at{0};
}

void *operator new(std::size_t size) {
  std::size_t limit = g_fail_at.load();
  if (limit != 0 && size >= limit && g_fail_at.compare_exchange_strong(limit, 0)) {
    throw std::bad_alloc();
  }
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

using lettermill::testing::ShownForm;

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void OutOfMemoryInARun() {
    auto form = ShownForm();
    // 512 KiB to encode: 2 M digits, whose index of wrapped lines outgrows
    // 64 KiB on the way.
    form->Edit1->setText(QString(512 << 10, u'A'));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *> buttons;
    bool modal = false;
    QTimer::singleShot(50, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box) return;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons();
      modal = box->isModal();
      box->button(QMessageBox::Ok)->click();
    });
    g_fail_at = 64 << 10;
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    g_fail_at = 0;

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

  // An edit that runs out of memory leaves the output field exactly as it
  // was: text, caret, selection and what undo takes back.
  void OutOfMemoryInAnEditLeavesTheField() {
    auto form = ShownForm();
    lettermill::AnsiMemo *memo = form->Memo1;
    memo->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(memo, QStringLiteral("abc"));
    memo->Select(1, 2);
    // 2 Mi digits to paste: their wrapped lines need an index of more than
    // 64 KiB, which the field asks for once the bytes are in.
    QApplication::clipboard()->setText(QString(2 << 20, u'7'));
    bool threw = false;
    g_fail_at = 64 << 10;
    try {
      memo->paste();
    } catch (const std::bad_alloc &) {
      threw = true;
    }
    g_fail_at = 0;
    QVERIFY(threw);
    QCOMPARE(memo->Text(), QByteArray("abc"));
    QCOMPARE(memo->anchorPosition(), 1);
    QCOMPARE(memo->cursorPosition(), 2);
    QCOMPARE(memo->Layout().LineCount(), 1u);
    QVERIFY(memo->isUndoAvailable());
    memo->undo();
    QCOMPARE(memo->Text(), QByteArray());
    // With memory, the same paste goes in.
    memo->redo();
    memo->Select(1, 2);
    memo->paste();
    QCOMPARE(memo->Text().size(), 2 + (2 << 20));
  }
};

LETTERMILL_TEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
