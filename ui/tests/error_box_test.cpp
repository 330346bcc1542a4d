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
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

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
};

LETTERMILL_TEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
