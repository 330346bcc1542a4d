// Real memory exhaustion: the window runs in a child process under an
// address-space limit (setrlimit RLIMIT_AS), a run or a paste outgrows it,
// and the child reports what it saw. The parent checks that the error box
// said "Out of memory.", that the output field kept a prefix of the run's
// output ending at a piece boundary (or the input field its old text), and
// that the program went on: a small run afterwards works and the child
// ends with status 0. A field filled by run after run, the window painted
// after each, must still paint, show the box and close.

#include <sys/resource.h>

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <string>

#include "ansiedit.h"
#include "ansimemo.h"
#include "application.h"
#include "memoryroom.h"
#include "unit1.h"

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

// The child: `scenario` under a limit of `limit` bytes.
int Child(int argc, char **argv, const QString &scenario, std::size_t limit) {
  rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 3;
  lettermill::Application app(argc, argv);
  TForm1 form;
  Form1 = &form;
  form.show();
  QApplication::processEvents();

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
    const std::size_t run = 4 * n + 2;
    auto expected = [run](std::size_t i) {
      const std::size_t at = i % run;
      return at < run - 2 ? EncodedByte(at) : "\r\n"[at - (run - 2)];
    };
    Say("prefix", HoldsPrefixOf(out, 1, expected) ? "yes" : "no");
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

class OomTest : public QObject {
  Q_OBJECT

 private slots:
  void RunsAndPastesUnderALimit_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<qlonglong>("limit");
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

int main(int argc, char **argv) {
  if (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0) {
    return Child(argc, argv, QString::fromLatin1(argv[2]), std::stoull(argv[3]));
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
