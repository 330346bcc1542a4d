// What a field hands to the clipboard and what a paste takes from it.
// Offscreen: the data is made only when asked, from the bytes at that
// moment; exact bytes round-trip; a request that cannot be served gets
// nothing; a paste asks its source for the formats once and for one format.
// On an X server (the X11 tests, each on an Xvfb of its own): other programs read
// the selection and the clipboard, also under an address-space limit that
// leaves too little room, and a silent clipboard owner costs one wait.

#include "fieldmime.h"

#include <QtGui/qguiapplication_platform.h>
#include <signal.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cp1251.h"
#include "failing_allocation.h"
#include "fieldclipboard.h"
#include "form_fixture.h"
#include "memoryroom.h"
#include "x11selection.h"
#include "xclip_fixture.h"

// Allocation failure on demand (failing_allocation.h); the toolkit's
// strings fail only where malloc can.
namespace {
constexpr bool kStringsFail = lettermill::testing::kMallocCanFail;
}  // namespace

namespace {

using lettermill::ByteSpans;
using lettermill::FieldMime;

const QString kBytes = QString::fromLatin1(lettermill::kFieldBytesMimeType);

// A field as the mime sees it: bytes with a selection, read through a
// counted reader; the selection may be split as a gap buffer splits it.
struct FakeField : QObject {
  std::string text;
  std::size_t from = 0, to = 0, gap = 0;
  int reads = 0;

  ByteSpans Selected() {
    ++reads;
    const std::string_view all(text);
    const std::size_t cut = std::clamp(gap, from, to);
    return {all.substr(from, cut - from), all.substr(cut, to - cut)};
  }
  FieldMime *Live() {
    return FieldMime::Live(this, [this] { return Selected(); });
  }
};

std::string AllBytes() {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
  return bytes;
}

QString Chars(const std::string &bytes) { return lettermill::cp1251::Decode(bytes); }

// A source that counts what it is asked: the questions that reach a
// clipboard owner. `silent` answers as the toolkit does for an owner that
// does not answer: no formats.
class CountingMime : public QMimeData {
 public:
  QStringList offered;
  mutable int formats_asked = 0, has_format_asked = 0, data_asked = 0;
  mutable QStringList data_formats;

  QStringList formats() const override {
    ++formats_asked;
    return offered;
  }
  bool hasFormat(const QString &type) const override {
    ++has_format_asked;
    return offered.contains(type);
  }

 protected:
  QVariant retrieveData(const QString &type, QMetaType meta) const override {
    // A format not on the list goes no further, as in the toolkit's X11
    // clipboard, which asks the owner only for what it offered.
    if (!offered.contains(type)) return QVariant();
    ++data_asked;
    data_formats << type;
    if (type == kBytes) return QByteArray("\xCF\r\n\x01", 4);
    if (type.contains(u';')) return QByteArray("\xD0\x9F\r\n");
    if (meta.id() == QMetaType::QString) return QStringLiteral("\u041F\r\n");
    return QByteArray("\xD0\x9F\r\n");
  }
};

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

using lettermill::testing::Xclip;

// Another program owning the clipboard or the primary selection with
// `data` (xclip, in the foreground), once it answers for it: once the
// selection reads as `data`. The owner before it may offer the same targets,
// so that a target on the list does not tell the two apart.
std::unique_ptr<QProcess> Owner(const QString &which, const QByteArray &data,
                                const QString &target = QString()) {
  auto owner = std::make_unique<QProcess>();
  QStringList args = {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                      which};
  if (!target.isEmpty()) args << QStringLiteral("-t") << target;
  owner->start(QStringLiteral("xclip"), args);
  if (!owner->waitForStarted()) return nullptr;
  owner->write(data);
  owner->closeWriteChannel();
  QElapsedTimer timer;
  timer.start();
  const QStringList read = {QStringLiteral("-o"), QStringLiteral("-selection"), which,
                            QStringLiteral("-t"),
                            target.isEmpty() ? QStringLiteral("UTF8_STRING") : target};
  while (Xclip(read) != data) {
    if (timer.elapsed() > 30000) return nullptr;
    QTest::qWait(20);
  }
  return owner;
}

void Stop(std::unique_ptr<QProcess> &owner) {
  if (!owner) return;
  ::kill(static_cast<pid_t>(owner->processId()), SIGCONT);
  owner->kill();
  owner->waitForFinished();
  owner.reset();
}

// Runs xclip with `args` to its end, its output going to `path`, while this
// process goes on serving: a reader's data never takes room here. Gives its
// exit code, or -1 when it did not end within 60 s.
int XclipToFile(const QStringList &args, const QString &path) {
  QProcess xclip;
  xclip.setStandardOutputFile(path);
  if (!lettermill::testing::RunXclip(xclip, args, 60000)) return -1;
  return xclip.exitStatus() == QProcess::NormalExit ? xclip.exitCode() : -1;
}

// The child of X11_ServesUnderALimit: owns the primary selection (live) or
// the clipboard (a copy) with `n` bytes, lets xclip read it with `room`
// bytes left under an address-space limit, then with the limit lifted.
// Prints what it saw.
int ServeUnderLimit(const QString &which, std::size_t n, std::size_t room) {
  FakeField field;
  field.text.assign(n, '\0');
  for (std::size_t i = 0; i < n; ++i) field.text[i] = "Hi\xC0\r\n"[i % 5];
  field.from = 0;
  field.to = field.gap = n;
  const std::string before = field.text;
  lettermill::x11::ServeFieldData();
  const bool primary = which == QLatin1String("primary");
  if (primary) {
    QGuiApplication::clipboard()->setMimeData(field.Live(), QClipboard::Selection);
  } else {
    QGuiApplication::clipboard()->setMimeData(FieldMime::Snapshot(field.text));
  }
  QCoreApplication::processEvents();
  const QString path = QDir::temp().filePath(
      QStringLiteral("lettermill-serve-%1.out").arg(QCoreApplication::applicationPid()));
  const QStringList args = {QStringLiteral("-o"), QStringLiteral("-selection"), which};
  const std::size_t in_use = lettermill::MemoryInUseNow().address_space;
  rlimit tight{in_use + room, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 3;
  const int limited_exit = XclipToFile(args, path);
  rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lifted) != 0) return 3;
  const QByteArray expected = Chars(before).toUtf8();
  QFile limited(path);
  if (!limited.open(QIODevice::ReadOnly)) return 3;
  const QByteArray got = limited.readAll();
  limited.close();
  std::printf("limited=%s exit=%d\n",
              got == expected ? "whole" : (got.isEmpty() ? "nothing" : "part"), limited_exit);
  std::printf("unchanged=%s\n", field.text == before ? "yes" : "no");
  const int full_exit = XclipToFile(args, path);
  QFile full(path);
  if (!full.open(QIODevice::ReadOnly)) return 3;
  std::printf("full=%s exit=%d\n", full.readAll() == expected ? "right" : "wrong", full_exit);
  full.remove();
  std::fflush(stdout);
  return 0;
}

// Another Lettermill: owns the clipboard with a copy of `n` bytes until it
// is killed.
int OwnCopy(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = "\xCF\xF0\xE8 "[i % 4];
  lettermill::x11::ServeFieldData();
  QGuiApplication::clipboard()->setMimeData(FieldMime::Snapshot(std::move(bytes)));
  return QCoreApplication::exec();
}

// The child of X11_FailedPasteGivesBack: another program owns the clipboard
// with `n` bytes, `size` characters (or exact bytes). Pastes it three times
// under a limit that leaves room for half of it, then without the limit
// pastes the large one and a small text. Prints what it saw.
int PasteUnderLimit(std::size_t n, qsizetype size) {
  const lettermill::MemoryInUse before = lettermill::MemoryInUseNow();
  rlimit tight{before.address_space + lettermill::kKeptRoom + n / 2, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 3;
  int failed = 0;
  for (int i = 0; i < 3; ++i) {
    const lettermill::Pasted pasted = lettermill::PasteFromClipboard(QClipboard::Clipboard);
    if (pasted.out_of_memory && pasted.empty()) ++failed;
  }
  const lettermill::MemoryInUse after = lettermill::MemoryInUseNow();
  std::printf("failed=%d\n", failed);
  std::printf("address space %zu -> %zu KiB, resident %zu -> %zu KiB\n", before.address_space >> 10,
              after.address_space >> 10, before.resident >> 10, after.resident >> 10);
  const std::size_t slack = std::size_t{16} << 20;
  std::printf("kept=%s\n", after.address_space <= before.address_space + slack &&
                                   after.resident <= before.resident + slack
                               ? "none"
                               : "some");
  rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lifted) != 0) return 3;
  const lettermill::Pasted large = lettermill::PasteFromClipboard(QClipboard::Clipboard);
  const qsizetype got = large.exact ? large.bytes.size() : large.text.size();
  std::printf("large=%s\n", got == size ? "right" : "wrong");
  {
    std::unique_ptr<QProcess> small = Owner(QStringLiteral("clipboard"), "small");
    const lettermill::Pasted pasted = lettermill::PasteFromClipboard(QClipboard::Clipboard);
    std::printf("small=%s\n", pasted.text == QLatin1String("small") ? "right" : "wrong");
    Stop(small);
  }
  std::fflush(stdout);
  return 0;
}

// The child of X11_ReadsAMisbehavingOwner: another program that owns the
// clipboard with "hello" and answers in a way of its `kind`:
//   "targets in pieces": its TARGETS list comes by INCR, one atom a piece;
//   "endless pieces": its text comes by INCR, a byte a piece, without end.
// Prints "owning" once it owns the clipboard.
// Makes `window` the owner of `selection` and returns once the server says
// it is: a reader told "owning" before the server has taken the request
// would find no owner, on a busy machine now and then.
bool OwnSelection(xcb_connection_t *c, xcb_window_t window, xcb_atom_t selection) {
  xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t *reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const bool owned = reply && reply->owner == window;
  std::free(reply);
  return owned;
}

int MisbehavingOwner(const QByteArray &kind) {
  int screen_number = 0;
  xcb_connection_t *c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screen);
  auto atom = [c](const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
  };
  const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), incr = atom("INCR"),
                   utf8 = atom("UTF8_STRING");
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  if (!OwnSelection(c, window, clipboard)) return 3;
  std::printf("owning\n");
  std::fflush(stdout);
  // The transfer in pieces under way: where, and what is left to send.
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE, type = XCB_NONE;
  std::vector<xcb_atom_t> atoms_left;
  bool endless = false;
  auto answer = [c](const xcb_selection_request_event_t *r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r->time;
    n.requestor = r->requestor;
    n.selection = r->selection;
    n.target = r->target;
    n.property = property;
    xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char *>(&n));
  };
  while (xcb_generic_event_t *e = xcb_wait_for_event(c)) {
    const int event_type = e->response_type & 0x7F;
    if (event_type == XCB_SELECTION_REQUEST) {
      const auto *r = reinterpret_cast<const xcb_selection_request_event_t *>(e);
      const bool pieces =
          r->target == targets ? kind == "targets in pieces" : kind == "endless pieces";
      if (r->target != targets && r->target != utf8) {
        answer(r, XCB_NONE);
      } else if (pieces) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &events);
        const std::uint32_t announced = r->target == targets ? 8 : 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr, 32, 1,
                            &announced);
        requestor = r->requestor;
        property = r->property;
        type = r->target == targets ? xcb_atom_t{XCB_ATOM_ATOM} : utf8;
        atoms_left = {targets, utf8};
        endless = r->target == utf8;
        answer(r, r->property);
      } else if (r->target == targets) {
        const xcb_atom_t offered[] = {targets, utf8};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, XCB_ATOM_ATOM, 32,
                            2, offered);
        answer(r, r->property);
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, utf8, 8, 5,
                            "hello");
        answer(r, r->property);
      }
    } else if (event_type == XCB_PROPERTY_NOTIFY) {
      const auto *n = reinterpret_cast<const xcb_property_notify_event_t *>(e);
      if (n->window == requestor && n->atom == property && n->state == XCB_PROPERTY_DELETE) {
        if (endless) {
          // A slow owner: a byte now and then, for ever.
          QThread::msleep(200);
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, 1, "x");
        } else if (!atoms_left.empty()) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 32, 1,
                              &atoms_left.front());
          atoms_left.erase(atoms_left.begin());
        } else {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 32, 0, nullptr);
          requestor = XCB_NONE;
        }
      }
    }
    std::free(e);
    xcb_flush(c);
  }
  return 0;
}

// The bytes another Lettermill drags in X11_DropsReadWhole: `n` of them,
// Cyrillic and spaces.
std::string DraggedBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = "\xCF\xF0\xE8 "[i % 4];
  return bytes;
}

// Another Lettermill in the middle of a drag of DraggedBytes(n): serves
// them as the drag's selection (XdndSelection) until it is killed. Prints
// "owning" once it owns it.
int OwnDrag(std::size_t n) {
  std::unique_ptr<FieldMime> mime(FieldMime::Snapshot(DraggedBytes(n)));
  lettermill::x11::ServeDrag(mime.get());
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return 3;
  xcb_connection_t *c = x11->connection();
  const char name[] = "XdndSelection";
  xcb_intern_atom_reply_t *reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  if (!reply) return 3;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window,
                    xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t selection = reply->atom;
  std::free(reply);
  if (!OwnSelection(c, window, selection)) return 3;
  std::printf("owning\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

// The child of X11_DropsReadWhole that reads a drop of `n` bytes with room
// for half of them left: prints whether it was refused, then whether it
// reads whole once the limit is lifted.
int DropUnderLimit(std::size_t n) {
  const QByteArrayList offered = {lettermill::kFieldBytesMimeType};
  rlimit tight{lettermill::MemoryInUseNow().address_space + lettermill::kKeptRoom + n / 2,
               RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 3;
  const std::optional<lettermill::Pasted> limited = lettermill::x11::ReadDrop(offered);
  std::printf("refused=%s\n", limited && limited->empty() && limited->out_of_memory ? "yes" : "no");
  rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lifted) != 0) return 3;
  const std::optional<lettermill::Pasted> full = lettermill::x11::ReadDrop(offered);
  std::printf("full=%s\n", full && full->bytes == QByteArray::fromStdString(DraggedBytes(n))
                               ? "right"
                               : "wrong");
  std::fflush(stdout);
  return 0;
}

// Starts this test as the owner child that `args` name, once it says that
// it owns its selection.
bool StartOwner(QProcess &owner, const QStringList &args) {
  owner.start(QCoreApplication::applicationFilePath(), args);
  if (!owner.waitForStarted()) return false;
  QElapsedTimer timer;
  timer.start();
  while (!owner.canReadLine() && timer.elapsed() < 30000) owner.waitForReadyRead(100);
  return owner.readLine() == "owning\n";
}

}  // namespace

class FieldMimeTest : public QObject {
  Q_OBJECT

 private slots:
  // Owning the selection, offering formats and answering hasFormat() make
  // no copy: the reader runs only for data.
  void NothingAskedNothingRead() {
    FakeField field;
    field.text = "selected text";
    field.to = field.text.size();
    FieldMime *mime = field.Live();
    QGuiApplication::clipboard()->setMimeData(mime);
    QCOMPARE(mime->formats(), QStringList({QStringLiteral("text/plain"),
                                           QStringLiteral("text/plain;charset=utf-8"), kBytes}));
    QVERIFY(mime->hasText());
    QVERIFY(mime->hasFormat(kBytes));
    QVERIFY(!mime->hasFormat(QStringLiteral("text/html")));
    QVERIFY(lettermill::ClipboardOffersText(QClipboard::Clipboard));
    QCOMPARE(field.reads, 0);
    QCOMPARE(mime->text(), QStringLiteral("selected text"));
    QCOMPARE(field.reads, 1);
    QGuiApplication::clipboard()->clear();
  }

  // Each request reads the selection as it is then, in every format, across
  // the split of a gap buffer.
  void DataIsTheSelectionOfThatMoment() {
    FakeField field;
    field.text = "ab\xCF\xF0\r\ncd";
    field.from = 2;
    field.to = 6;
    field.gap = 3;
    std::unique_ptr<FieldMime> mime(field.Live());
    QCOMPARE(mime->text(), QStringLiteral("\u041F\u0440\r\n"));
    QCOMPARE(mime->data(kBytes), QByteArray("\xCF\xF0\r\n"));
    QCOMPARE(mime->data(QStringLiteral("text/plain")), QByteArray("\xD0\x9F\xD1\x80\r\n"));
    QCOMPARE(mime->data(QStringLiteral("text/plain;charset=utf-8")),
             QByteArray("\xD0\x9F\xD1\x80\r\n"));
    field.text = "x\xC0yz";
    field.from = 0;
    field.to = 2;
    field.gap = 0;
    QCOMPARE(mime->text(), QStringLiteral("x\u0410"));
    QCOMPARE(mime->data(kBytes), QByteArray("x\xC0"));
    field.from = field.to = 1;
    QCOMPARE(mime->text(), QString());
    QCOMPARE(field.reads, 7);
  }

  // Every byte value survives the exact-bytes format, live and copied, and
  // the text is each byte's character, CR LF kept.
  void ExactBytesRoundTrip_data() {
    lettermill::testing::AddBoolRows("live", {{"live selection", true}, {"copy", false}});
  }
  void ExactBytesRoundTrip() {
    QFETCH(bool, live);
    FakeField field;
    field.text = AllBytes();
    field.to = 256;
    field.gap = 100;
    std::unique_ptr<FieldMime> mime(live ? field.Live() : FieldMime::Snapshot(AllBytes()));
    field.text.assign(256, 'x');  // A copy keeps its own bytes.
    if (live) field.text = AllBytes();
    QCOMPARE(mime->data(kBytes), QByteArray::fromStdString(AllBytes()));
    QCOMPARE(mime->text(), Chars(AllBytes()));
    QCOMPARE(mime->data(QStringLiteral("text/plain")), Chars(AllBytes()).toUtf8());
    const lettermill::Pasted pasted = lettermill::PasteFrom(mime.get());
    QVERIFY(pasted.exact);
    QCOMPARE(pasted.bytes, QByteArray::fromStdString(AllBytes()));
  }

  void Utf8IsTheCharacters() {
    const std::string all = AllBytes();
    const ByteSpans spans{std::string_view(all).substr(0, 77), std::string_view(all).substr(77)};
    QCOMPARE(lettermill::Utf8Of(spans), Chars(all).toUtf8());
    QCOMPARE(lettermill::Utf8SizeOf(spans), static_cast<std::size_t>(Chars(all).toUtf8().size()));
    QCOMPARE(lettermill::Utf8Of({}), QByteArray());
    // Runs of ASCII, which go eight bytes at a time, against single letters
    // of two and three units, at every offset and split.
    const std::string mixed =
        "0123456789ABCDEF\xC0" + std::string(9, 'x') + "\x88\xB9" + std::string(23, '7') + "\xFF";
    for (std::size_t from = 0; from < 16; ++from) {
      for (std::size_t cut = from; cut <= mixed.size(); cut += 5) {
        const std::string_view tail = std::string_view(mixed).substr(from);
        const ByteSpans split{tail.substr(0, cut - from), tail.substr(cut - from)};
        const QByteArray want = Chars(std::string(tail)).toUtf8();
        QCOMPARE(lettermill::Utf8Of(split), want);
        QCOMPARE(lettermill::Utf8SizeOf(split), static_cast<std::size_t>(want.size()));
      }
    }
  }

  // A field that is gone offers nothing and is not read.
  void FieldGoneGivesNothing() {
    auto field = std::make_unique<FakeField>();
    field->text = "abc";
    field->to = 3;
    std::unique_ptr<FieldMime> mime(field->Live());
    field.reset();
    QCOMPARE(mime->formats(), QStringList());
    QVERIFY(!mime->hasText());
    QCOMPARE(mime->text(), QString());
    QCOMPARE(mime->data(kBytes), QByteArray());
    const lettermill::Pasted pasted = lettermill::PasteFrom(mime.get());
    QVERIFY(pasted.empty());
    QVERIFY(!pasted.out_of_memory);
  }

  // A request that cannot be made, because the reader or an allocation
  // fails, gives nothing and leaves the field as it was; the next request
  // works.
  void FailureGivesNothing_data() {
    QTest::addColumn<QString>("failing");
    QTest::newRow("reader throws") << QStringLiteral("reader");
    QTest::newRow("allocations fail") << QStringLiteral("allocation");
  }
  void FailureGivesNothing() {
    QFETCH(QString, failing);
    if (failing == QLatin1String("allocation") && !kStringsFail) {
      QSKIP("the toolkit's strings allocate beside the sanitizer's heap");
    }
    FakeField field;
    field.text.assign(std::size_t{1} << 20, '\xC0');
    field.to = field.text.size();
    field.gap = 1000;
    const std::string before = field.text;
    std::unique_ptr<FieldMime> live(FieldMime::Live(&field, [&field, failing]() -> ByteSpans {
      if (failing == QLatin1String("reader")) throw std::bad_alloc();
      return field.Selected();
    }));
    std::unique_ptr<FieldMime> copy(FieldMime::Snapshot(field.text));
    for (FieldMime *mime : {live.get(), copy.get()}) {
      if (failing == QLatin1String("reader") && mime == copy.get()) continue;
      if (failing == QLatin1String("allocation")) {
        lettermill::testing::ArmAllocationFailure(
            {.at_least = std::size_t{512} << 10, .from_then_on = true, .malloc_too = true});
      }
      const QString text = mime->text();
      const QByteArray utf8 = mime->data(QStringLiteral("text/plain"));
      const QByteArray bytes = mime->data(kBytes);
      const lettermill::Pasted pasted = lettermill::PasteFrom(mime);
      lettermill::testing::DisarmAllocationFailure();
      QVERIFY(text.isEmpty());
      QVERIFY(utf8.isEmpty());
      QVERIFY(bytes.isEmpty());
      QVERIFY(pasted.empty());
      // A paste in this process says so, and so shows the box.
      QVERIFY(pasted.out_of_memory);
      QVERIFY(field.text == before);
    }
    QCOMPARE(copy->data(kBytes).size(), qsizetype{1} << 20);
  }

  // A paste asks for the formats once, then for the one format it takes:
  // the exact bytes when offered, else the text. A source that offers
  // nothing (an owner that did not answer) is asked nothing more.
  void PasteAsksOnce_data() {
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("exact");
    const QString text = QStringLiteral("text/plain");
    QTest::newRow("exact bytes and text") << QStringList{text, kBytes} << kBytes << true;
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    QTest::newRow("text only") << QStringList{QStringLiteral("text/html"), text} << text << false;
    QTest::newRow("UTF-8 text and text") << QStringList{text, utf8} << utf8 << false;
    QTest::newRow("no text") << QStringList{QStringLiteral("image/png")} << QString() << false;
    QTest::newRow("silent owner") << QStringList{} << QString() << false;
  }
  void PasteAsksOnce() {
    QFETCH(QStringList, offered);
    QFETCH(QString, asked);
    QFETCH(bool, exact);
    CountingMime source;
    source.offered = offered;
    const lettermill::Pasted pasted = lettermill::PasteFrom(&source);
    QCOMPARE(source.formats_asked, 1);
    QCOMPARE(source.has_format_asked, 0);
    QCOMPARE(source.data_formats, asked.isEmpty() ? QStringList() : QStringList{asked});
    QCOMPARE(pasted.exact, exact);
    if (asked.isEmpty()) QVERIFY(pasted.empty());
    if (exact) QCOMPARE(pasted.bytes, QByteArray("\xCF\r\n\x01", 4));
    if (!asked.isEmpty() && !exact) QCOMPARE(pasted.text, QStringLiteral("\u041F\r\n"));

    // Whether to enable Paste is told by the formats alone.
    CountingMime menu;
    menu.offered = offered;
    QCOMPARE(lettermill::OffersText(&menu), !asked.isEmpty());
    QCOMPARE(menu.formats_asked, 1);
    QCOMPARE(menu.data_asked, 0);
  }

  // The target a paste asks another program for: a field's exact bytes
  // first, then the text targets with a known encoding.
  void ChoosesTheTarget_data() {
    QTest::addColumn<QByteArrayList>("offered");
    QTest::addColumn<QByteArray>("chosen");
    const QByteArray bytes(lettermill::kFieldBytesMimeType);
    QTest::newRow("exact bytes before text") << QByteArrayList{"UTF8_STRING", bytes} << bytes;
    QTest::newRow("UTF-8 before Latin-1")
        << QByteArrayList{"TARGETS", "STRING", "UTF8_STRING"} << QByteArray("UTF8_STRING");
    QTest::newRow("MIME UTF-8 before STRING")
        << QByteArrayList{"STRING", "text/plain;charset=utf-8"}
        << QByteArray("text/plain;charset=utf-8");
    QTest::newRow("plain text last") << QByteArrayList{"text/plain", "TEXT"} << QByteArray("TEXT");
    QTest::newRow("no text") << QByteArrayList{"TARGETS", "image/png"} << QByteArray();
    QTest::newRow("nothing") << QByteArrayList{} << QByteArray();
  }
  void ChoosesTheTarget() {
    QFETCH(QByteArrayList, offered);
    QFETCH(QByteArray, chosen);
    QCOMPARE(lettermill::x11::ChooseTarget(offered), chosen);
  }

  void TextOfATarget() {
    QCOMPARE(lettermill::x11::TextOf("STRING", "caf\xE9"), QStringLiteral("caf\u00E9"));
    QCOMPARE(lettermill::x11::TextOf("UTF8_STRING", "\xD0\x9F\r\n"), QStringLiteral("\u041F\r\n"));
    QCOMPARE(lettermill::x11::TextOf("text/plain;charset=utf-8", "\xE2\x82\xAC"),
             QStringLiteral("\u20AC"));
  }

  void NullSourceGivesNothing() {
    QVERIFY(lettermill::PasteFrom(nullptr).empty());
    QVERIFY(!lettermill::OffersText(nullptr));
  }

  // Another program reads the primary selection (live: it follows the
  // selection) and the clipboard (a copy), as text and as exact bytes.
  void X11_OtherProgramReads() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    lettermill::x11::ServeFieldData();
    FakeField field;
    field.text = "\xCF\xF0\xE8\xE2\xE5\xF2\r\nHi";
    field.to = field.text.size();
    field.gap = 3;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(field.Live(), QClipboard::Selection);
    const QStringList primary = {QStringLiteral("-o"), QStringLiteral("-selection"),
                                 QStringLiteral("primary")};
    QCOMPARE(Xclip(primary), QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\nHi"));
    field.from = 8;
    QCOMPARE(Xclip(primary), QByteArray("Hi"));
    const int reads = field.reads;

    clipboard->setMimeData(FieldMime::Snapshot(AllBytes()));
    const QStringList copy = {QStringLiteral("-o"), QStringLiteral("-selection"),
                              QStringLiteral("clipboard")};
    QCOMPARE(Xclip(copy), Chars(AllBytes()).toUtf8());
    QCOMPARE(Xclip(copy + QStringList{QStringLiteral("-t"), kBytes}),
             QByteArray::fromStdString(AllBytes()));
    QCOMPARE(field.reads, reads);
    clipboard->clear(QClipboard::Selection);
    clipboard->clear();
  }

  // Another program reads the selection or the clipboard under an
  // address-space limit. With room for one copy of the data beside the
  // kept room (a live selection's copy; a copy is served from itself), it
  // gets it all, in pieces; with less, it is refused in a way it sees (it
  // fails), never given a part or nothing as if that were all. The field
  // stays as it was, and the same request works once the room is there.
  void X11_ServesUnderALimit_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("mib");
    QTest::addColumn<int>("room_mib");
    QTest::addColumn<bool>("whole");
    const int kept = static_cast<int>(lettermill::kKeptRoom >> 20);
    QTest::newRow("primary selection, live, no room for a copy")
        << QStringLiteral("primary") << 16 << kept + 8 << false;
    QTest::newRow("clipboard, a copy, no room for a piece")
        << QStringLiteral("clipboard") << 16 << kept / 2 << false;
    QTest::newRow("primary selection, live, 64 MiB with 100 MiB of room")
        << QStringLiteral("primary") << 64 << 100 << true;
    QTest::newRow("clipboard, a copy, 64 MiB with 100 MiB of room")
        << QStringLiteral("clipboard") << 64 << 100 << true;
  }
  void X11_ServesUnderALimit() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    QFETCH(QString, which);
    QFETCH(int, mib);
    QFETCH(int, room_mib);
    QFETCH(bool, whole);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--serve"), which, QString::number(qint64{mib} << 20),
                 QString::number(qint64{room_mib} << 20)});
    QVERIFY(child.waitForFinished(240000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(out.contains(whole ? "limited=whole exit=0\n" : "limited=nothing exit=1\n"),
             out.constData());
    QVERIFY2(out.contains("unchanged=yes\n"), out.constData());
    QVERIFY2(out.contains("full=right exit=0\n"), out.constData());
  }

  // A clipboard owner that took the clipboard and then stopped answering:
  // the paste asks once, gets nothing after one of the toolkit's waits, and
  // so does the menu's question.
  void X11_SilentOwnerCostsOneWait() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    std::unique_ptr<QProcess> owner = Owner(QStringLiteral("clipboard"), "from a silent owner");
    QVERIFY(owner);
    QCOMPARE(::kill(static_cast<pid_t>(owner->processId()), SIGSTOP), 0);

    // The toolkit's own source behind a counting one: what reaches it.
    class Forward : public QMimeData {
     public:
      const QMimeData *inner = nullptr;
      mutable int formats_asked = 0, other_asked = 0;
      QStringList formats() const override {
        ++formats_asked;
        return inner->formats();
      }
      bool hasFormat(const QString &type) const override {
        ++other_asked;
        return inner->hasFormat(type);
      }

     protected:
      QVariant retrieveData(const QString &type, QMetaType meta) const override {
        ++other_asked;
        if (meta.id() == QMetaType::QString) return inner->text();
        return inner->data(type);
      }
    };
    Forward source;
    source.inner = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    QVERIFY(source.inner);
    QElapsedTimer timer;
    timer.start();
    const lettermill::Pasted pasted = lettermill::PasteFrom(&source);
    const qint64 toolkit_ms = timer.elapsed();
    timer.restart();
    const lettermill::Pasted read = lettermill::PasteFromClipboard(QClipboard::Clipboard);
    const qint64 paste_ms = timer.elapsed();
    timer.restart();
    const bool offered = lettermill::ClipboardOffersText(QClipboard::Clipboard);
    const qint64 menu_ms = timer.elapsed();
    Stop(owner);
    qInfo(
        "a silent owner: through the toolkit the paste waited %lld ms; read here, the paste "
        "%lld ms and the menu's question %lld ms",
        static_cast<long long>(toolkit_ms), static_cast<long long>(paste_ms),
        static_cast<long long>(menu_ms));
    QVERIFY(pasted.empty());
    QVERIFY(read.empty());
    QVERIFY(!read.out_of_memory);
    QVERIFY(!offered);
    QCOMPARE(source.formats_asked, 1);
    QCOMPARE(source.other_asked, 0);
  }
  // Pastes from another program: its text, a field's exact bytes (which
  // another Lettermill offers), and a text large enough to come in pieces
  // (INCR); an empty selection offers nothing.
  void X11_PastesFromAnotherProgram_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("target");
    const QByteArray cyrillic("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n\xE2\x82\xAC");
    QTest::newRow("clipboard text") << QStringLiteral("clipboard") << cyrillic << QString();
    QTest::newRow("primary text") << QStringLiteral("primary") << cyrillic << QString();
    QTest::newRow("exact bytes") << QStringLiteral("clipboard")
                                 << QByteArray::fromStdString(AllBytes()) << kBytes;
    QTest::newRow("24 MiB in pieces")
        << QStringLiteral("clipboard") << cyrillic.repeated(1 << 20) << QString();
  }
  void X11_PastesFromAnotherProgram() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    QFETCH(QString, which);
    QFETCH(QByteArray, data);
    QFETCH(QString, target);
    const QClipboard::Mode mode =
        which == QLatin1String("primary") ? QClipboard::Selection : QClipboard::Clipboard;
    std::unique_ptr<QProcess> owner = Owner(which, data, target);
    QVERIFY(owner);
    QVERIFY(lettermill::ClipboardOffersText(mode));
    const lettermill::Pasted pasted = lettermill::PasteFromClipboard(mode);
    Stop(owner);
    QVERIFY(!pasted.out_of_memory);
    QCOMPARE(pasted.exact, !target.isEmpty());
    if (pasted.exact) {
      QCOMPARE(pasted.bytes, data);
    } else {
      QCOMPARE(pasted.text.size(), QString::fromUtf8(data).size());
      QVERIFY(pasted.text == QString::fromUtf8(data));
    }
  }

  // Another program that answers in a way that this reader once got
  // wrong: its targets in pieces (read whole, then its text is pasted), or
  // its text in pieces without end (the paste gives up at one deadline for
  // the whole transfer, where a deadline for each piece waited for ever).
  void X11_ReadsAMisbehavingOwner_data() {
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("pasted");
    QTest::newRow("targets in pieces")
        << QByteArray("targets in pieces") << QStringLiteral("hello");
    QTest::newRow("endless pieces") << QByteArray("endless pieces") << QString();
  }
  void X11_ReadsAMisbehavingOwner() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    QFETCH(QByteArray, kind);
    QFETCH(QString, pasted);
    QProcess owner;
    QVERIFY(StartOwner(owner, {QStringLiteral("--misbehave"), QString::fromLatin1(kind)}));
    const lettermill::Pasted got = lettermill::PasteFromClipboard(QClipboard::Clipboard);
    owner.kill();
    owner.waitForFinished();
    QVERIFY(!got.out_of_memory);
    QVERIFY(!got.exact);
    QCOMPARE(got.text, pasted);
  }

  // A drop from another Lettermill larger than one request to the X server
  // (24 MiB): read whole, in pieces, as its exact bytes or as text; with
  // too little room left it is refused so that the field can say so, and
  // the same drop reads whole once the room is there.
  void X11_DropsReadWhole_data() {
    QTest::addColumn<QByteArrayList>("offered");
    QTest::addColumn<bool>("limited");
    const QByteArray bytes(lettermill::kFieldBytesMimeType);
    QTest::newRow("exact bytes") << QByteArrayList{"text/plain", bytes} << false;
    QTest::newRow("text only") << QByteArrayList{"text/plain"} << false;
    QTest::newRow("too little room") << QByteArrayList{bytes} << true;
  }
  void X11_DropsReadWhole() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    QFETCH(QByteArrayList, offered);
    QFETCH(bool, limited);
    const std::size_t n = std::size_t{24} << 20;
    QProcess owner;
    QVERIFY(StartOwner(owner, {QStringLiteral("--drag"), QString::number(n)}));
    if (limited) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--drop"), QString::number(n)});
      QVERIFY(child.waitForFinished(120000));
      owner.kill();
      owner.waitForFinished();
      const QByteArray out = child.readAllStandardOutput();
      QVERIFY2(out.contains("refused=yes\n"), out.constData());
      QVERIFY2(out.contains("full=right\n"), out.constData());
      return;
    }
    const std::optional<lettermill::Pasted> dropped = lettermill::x11::ReadDrop(offered);
    owner.kill();
    owner.waitForFinished();
    QVERIFY(dropped);
    QVERIFY(!dropped->out_of_memory);
    const std::string bytes = DraggedBytes(n);
    if (offered.contains(lettermill::kFieldBytesMimeType)) {
      QVERIFY(dropped->exact);
      QVERIFY(dropped->bytes == QByteArray::fromStdString(bytes));
    } else {
      QVERIFY(!dropped->exact);
      QCOMPARE(dropped->text.size(), qsizetype(n));
      QVERIFY(dropped->text == Chars(bytes));
    }
  }

  // Three pastes too large for the room under an address-space limit: each
  // says it ran out of memory and keeps nothing; then, with the limit
  // lifted, a small paste and the large one work, and nothing was said on
  // standard error.
  void X11_FailedPasteGivesBack_data() {
    lettermill::testing::AddBoolRows("lettermill",
                                     {{"xclip's text, in pieces of unknown total", false},
                                      {"another Lettermill's exact bytes, size announced", true}});
  }
  void X11_FailedPasteGivesBack() {
    if (!OnX11()) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    QFETCH(bool, lettermill);
    std::unique_ptr<QProcess> owner;
    QByteArray n, size;
    if (lettermill) {
      n = size = QByteArray::number(48 << 20);
      owner = std::make_unique<QProcess>();
      owner->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--own"), n});
      QElapsedTimer timer;
      timer.start();
      while (!Xclip({QStringLiteral("-o"), QStringLiteral("-selection"),
                     QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("TARGETS")})
                  .contains(lettermill::kFieldBytesMimeType) &&
             timer.elapsed() < 30000) {
        QTest::qWait(20);
      }
    } else {
      const QByteArray big =
          QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ").repeated(6 << 20);
      n = QByteArray::number(big.size());
      size = QByteArray::number(QString::fromUtf8(big).size());
      owner = Owner(QStringLiteral("clipboard"), big);
    }
    QVERIFY(owner);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--paste"), QString::fromLatin1(n), QString::fromLatin1(size)});
    QVERIFY(child.waitForFinished(300000));
    Stop(owner);
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    qInfo("%s", out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains("failed=3\n"), out.constData());
    QVERIFY2(out.contains("kept=none\n"), out.constData());
    QVERIFY2(out.contains("small=right\n"), out.constData());
    QVERIFY2(out.contains("large=right\n"), out.constData());
    QVERIFY2(!err.contains("bad atom") && !err.contains("buffer overflow"), err.constData());
  }
};

namespace {

// The child programs the tests start, by the flag that picks each: how
// many words its command line has, whether it sets its memory up first as
// the program does, whether it makes its own application object, and what
// it runs then with the command line's words.
struct ChildProgram {
  const char *flag;
  int words;
  bool prepares_memory = false;
  bool makes_application = true;
  int (*run)(char **argv);
};

const ChildProgram kChildPrograms[] = {
    {.flag = "--serve",
     .words = 5,
     .run =
         [](char **argv) {
           return ServeUnderLimit(QString::fromLatin1(argv[2]), std::stoull(argv[3]),
                                  std::stoull(argv[4]));
         }},
    {.flag = "--misbehave",
     .words = 3,
     .makes_application = false,
     .run = [](char **argv) { return MisbehavingOwner(argv[2]); }},
    {.flag = "--drag",
     .words = 3,
     .run = [](char **argv) { return OwnDrag(std::stoull(argv[2])); }},
    {.flag = "--drop",
     .words = 3,
     .prepares_memory = true,
     .run = [](char **argv) { return DropUnderLimit(std::stoull(argv[2])); }},
    {.flag = "--own", .words = 3, .run = [](char **argv) { return OwnCopy(std::stoull(argv[2])); }},
    {.flag = "--paste",
     .words = 4,
     .prepares_memory = true,
     .run = [](char **argv) { return PasteUnderLimit(std::stoull(argv[2]), std::stoll(argv[3])); }},
};

}  // namespace

int main(int argc, char **argv) {
  for (const ChildProgram &child : kChildPrograms) {
    if (argc != child.words || qstrcmp(argv[1], child.flag) != 0) continue;
    if (child.prepares_memory) lettermill::PrepareMemory();
    std::optional<QGuiApplication> app;
    if (child.makes_application) app.emplace(argc, argv);
    return child.run(argv);
  }
  QGuiApplication app(argc, argv);
  FieldMimeTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "fieldmime_test.moc"
