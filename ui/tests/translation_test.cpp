// The toolkit's own words in the user's language. Run under a locale
// (LANG=ru_RU.UTF-8 and others) with LETTERMILL_EXPECT_LANGUAGE naming its
// language: each entry of each field's context menu must read as the one a
// stock QLineEdit or QPlainTextEdit shows in the same process, the error
// box's button as the toolkit words it, and the window's and the buttons'
// captions must stay the system's own. Without the toolkit's translations
// installed the words stay English, and only the check that they are
// translated is skipped.

#include <QDir>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <new>

#include "application.h"
#include "form_fixture.h"

namespace {

// The entries of `menu` in order, a separator as an empty string.
QStringList Entries(const QMenu &menu) {
  QStringList entries;
  for (const QAction *action : menu.actions()) {
    entries << (action->isSeparator() ? QString() : action->text());
  }
  return entries;
}

// Throws out of its event handler, as a run does when memory runs out.
class Thrower : public QObject {
 protected:
  bool event(QEvent *e) override {
    if (e->type() == QEvent::User) throw std::bad_alloc();
    return QObject::event(e);
  }
};

}  // namespace

class TranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    language_ = qEnvironmentVariable("LETTERMILL_EXPECT_LANGUAGE");
    QVERIFY2(!language_.isEmpty(), "LETTERMILL_EXPECT_LANGUAGE names the locale's language");
    const QDir translations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    installed_ = translations.exists(QStringLiteral("qtbase_%1.qm").arg(language_));
  }

  // The locale comes from the environment, and with the toolkit's
  // translations installed its words are the locale's.
  void ToolkitSpeaksTheLocalesLanguage() {
    QCOMPARE(QLocale().name().section(u'_', 0, 0), language_);
    if (!installed_) {
      QSKIP("the toolkit's translations (qt6-translations-l10n) are not installed here");
    }
    QVERIFY(QCoreApplication::translate("QLineEdit", "&Undo") != QLatin1String("&Undo"));
    QVERIFY(QCoreApplication::translate("QWidgetTextControl", "Select All") !=
            QLatin1String("Select All"));
  }

  void MenusReadAsTheToolkitsFields_data() {
    lettermill::testing::AddBoolRows(
        "input", {{"input field, as QLineEdit", true}, {"output field, as QPlainTextEdit", false}});
  }
  void MenusReadAsTheToolkitsFields() {
    QFETCH(bool, input);
    const auto form = lettermill::testing::ShownForm();
    // The menus are their fields' children, so the fields outlive them.
    QLineEdit line(QStringLiteral("text"));
    QPlainTextEdit plain(QStringLiteral("text"));
    std::unique_ptr<QMenu> ours(input ? form->Edit1->createStandardContextMenu()
                                      : form->Memo1->createStandardContextMenu());
    std::unique_ptr<QMenu> stock(input ? line.createStandardContextMenu()
                                       : plain.createStandardContextMenu());
    const QStringList mine = Entries(*ours);
    const QStringList theirs = Entries(*stock);
    QCOMPARE(mine.size(), 9);
    QCOMPARE(theirs.size(), mine.size());
    for (qsizetype i = 0; i < mine.size(); ++i) {
      QVERIFY2(
          mine[i] == theirs[i],
          qPrintable(
              QStringLiteral("entry %1: '%2', the toolkit's '%3'").arg(i).arg(mine[i], theirs[i])));
    }
  }

  // The error box that an exception leaving a handler brings up.
  void ErrorBoxButtonReadsAsTheToolkitWordsIt() {
    QString button;
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer, &button] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        button = box->button(QMessageBox::Ok)->text();
        timer->stop();
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer->start(10);
    Thrower thrower;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&thrower, &event);
    delete timer;
    QCOMPARE(button, QCoreApplication::translate("QPlatformTheme", "OK"));
  }

  // The system's own words, and its layout, whatever the language.
  void CaptionsAndLayoutStayTheSystems() {
    const auto form = lettermill::testing::ShownForm();
    QVERIFY2(form->windowTitle().startsWith(QLatin1String("Lettermill - ")),
             qPrintable(form->windowTitle()));
    QCOMPARE(form->Button1->text(), QStringLiteral("unicod HEX -> text"));
    QCOMPARE(form->Button2->text(), QStringLiteral("text -> HEX unicod"));
    QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
    QCOMPARE(form->Button1->layoutDirection(), Qt::LeftToRight);
  }

 private:
  QString language_;
  bool installed_ = false;
};

LETTERMILL_TEST_MAIN(TranslationTest)

#include "translation_test.moc"
