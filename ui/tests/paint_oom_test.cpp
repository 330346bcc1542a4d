// Painting once memory has run out: a child process under an address-space
// limit takes all of it but a little, then repaints a large window of scroll
// bars and translucent fills again and again, with a watchdog (alarm). The
// raster engine splits such fills across the global thread pool and waits
// for the parts; with the pool's threads kept from start-up the repaints all
// finish. Without them the first one waits forever for a thread that could
// not be created (as after the pool's threads went idle for 30 s): the
// child proves that the test reaches that path.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memoryroom.h"

namespace {

constexpr char kChildFlag[] = "--child";
constexpr int kRepaints = 50;

// A large surface whose painting goes through the engine's span fills: a
// translucent gradient and outlined rectangles over the whole window,
// then a row of tall scroll bars.
class Canvas : public QWidget {
 public:
  Canvas() {
    resize(1600, 1000);
    for (int i = 0; i < 8; ++i) {
      auto *bar = new QScrollBar(Qt::Vertical, this);
      bar->setGeometry(40 + 180 * i, 20, 40, 960);
      bar->setRange(0, 1000);
      bar->setValue(100 * i);
    }
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(200, 40, 40, 160));
    gradient.setColorAt(1, QColor(40, 40, 200, 160));
    p.fillRect(rect(), gradient);
    p.setPen(QPen(Qt::black, 3));
    p.setBrush(QColor(0, 128, 0, 100));
    std::vector<QRect> rects;
    for (int i = 0; i < 20; ++i) rects.emplace_back(10 + 20 * i, 10 + 10 * i, 800, 600);
    p.drawRects(rects.data(), static_cast<int>(rects.size()));
  }
};

// Takes the address space under the limit but about `left` bytes, in
// blocks that stay taken.
std::vector<void *> TakeAllBut(std::size_t left) {
  std::vector<std::pair<void *, std::size_t>> blocks;
  blocks.reserve(1 << 16);
  for (std::size_t block = std::size_t{1} << 20; block >= 4096; block /= 4) {
    while (void *p = std::malloc(block)) blocks.emplace_back(p, block);
  }
  // Give a little back, smallest blocks first, for the paint's own small
  // allocations.
  std::size_t given = 0;
  while (given < left && !blocks.empty()) {
    std::free(blocks.back().first);
    given += blocks.back().second;
    blocks.pop_back();
  }
  std::vector<void *> taken;
  for (const auto &b : blocks) taken.push_back(b.first);
  return taken;
}

// The threads of this process.
int Threads() {
  return static_cast<int>(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The child: paints under a limit of idle + `room`, after taking all but a
// little of it. Prints "painted=N" after each repaint.
int Child(int argc, char **argv, bool keep, std::size_t room) {
  // As the program sets itself up: small thread stacks, one heap.
  lettermill::PrepareMemory();
  QApplication app(argc, argv);
  const int threads_before = Threads();
  if (keep && !lettermill::KeepPaintThreads()) return 5;
  if (!keep) {
    // The pool is as large as the CPUs this process may run on (taskset,
    // cgroups). With two or fewer, the one extra thread a fill starts
    // still fits in the room left, and nothing hangs: give the pool the
    // threads the program keeps on a larger machine, so that a fill asks
    // for more than one.
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), lettermill::kPaintThreads));
    // Without kept threads, the pool's go as they do after 30 s idle, but
    // at once.
    pool->setExpiryTimeout(10);
  }
  Canvas canvas;
  canvas.show();
  canvas.repaint();
  QApplication::processEvents();
  if (!keep) {
    while (Threads() > threads_before) QThread::msleep(5);
  }
  const std::size_t in_use = lettermill::MemoryInUseNow().address_space;
  rlimit rl{in_use + room, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 3;
  std::vector<void *> taken = TakeAllBut(std::size_t{256} << 10);
  // The watchdog: a paint that waits forever ends the child by SIGALRM.
  alarm(keep ? 60 : 10);
  for (int i = 1; i <= kRepaints; ++i) {
    canvas.update();
    canvas.repaint();
    QApplication::processEvents();
    std::printf("painted=%d\n", i);
    std::fflush(stdout);
  }
  alarm(0);
  for (void *p : taken) std::free(p);
  return 0;
}

struct Run {
  bool crashed;
  int exit_code;
  int painted;
};

Run RunChild(bool keep, std::size_t room) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The C library keeps the stacks of ended threads for new ones, which
  // hides a failing thread creation as long as enough of them are kept; the
  // hang then comes only now and then. Without that cache it is certain.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.pthread.stack_cache_size=0"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(kChildFlag),
               keep ? QStringLiteral("keep") : QStringLiteral("no"), QString::number(room)});
  child.waitForFinished(180000);
  int painted = 0;
  for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
    if (line.startsWith("painted=")) painted = line.mid(8).toInt();
  }
  return {child.exitStatus() != QProcess::NormalExit, child.exitCode(), painted};
}

}  // namespace

class PaintOomTest : public QObject {
  Q_OBJECT

 private slots:
  // Idle + 100 MiB, nearly all of it taken: every repaint finishes, in run
  // after run.
  void RepaintsWithMemoryGone_data() {
    QTest::addColumn<qlonglong>("room");
    QTest::newRow("idle + 100 MiB") << qlonglong{100} * (1 << 20);
    QTest::newRow("idle + 300 MiB") << qlonglong{300} * (1 << 20);
  }
  void RepaintsWithMemoryGone() {
    QFETCH(qlonglong, room);
    constexpr int kRuns = 30;
    int good = 0;
    for (int run = 0; run < kRuns; ++run) {
      const Run r = RunChild(true, static_cast<std::size_t>(room));
      if (!r.crashed && r.exit_code == 0 && r.painted == kRepaints) ++good;
    }
    qInfo("%d of %d runs repainted %d times without a hang", good, kRuns, kRepaints);
    QCOMPARE(good, kRuns);
  }

  // The same child without the kept threads hangs in its first repaint:
  // the path above is the one that hung.
  void WithoutKeptThreadsThePaintHangs() {
    const Run r = RunChild(false, std::size_t{100} << 20);
    qInfo("without the kept threads: %s after %d repaints",
          r.crashed ? "killed by the watchdog" : "ended", r.painted);
    QVERIFY(r.crashed);
    QVERIFY(r.painted < kRepaints);
  }
};

int main(int argc, char **argv) {
  if (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0) {
    return Child(argc, argv, qstrcmp(argv[2], "keep") == 0, std::stoull(argv[3]));
  }
  QCoreApplication app(argc, argv);
  PaintOomTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "paint_oom_test.moc"
