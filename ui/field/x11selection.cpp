#include "x11selection.h"

#include <QtGui/qguiapplication_platform.h>
#include <malloc.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "enteringtext.h"
#include "fieldmime.h"
#include "memoryroom.h"
#include "pastetransfer.h"
#include "selection_reading.h"

namespace lettermill::x11 {
namespace {

using Clock = SelectionClock;

constexpr const char *kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                        "text/plain"};

// An xcb reply or event, freed with free() as xcb wants.
template <typename T>
struct Freed {
  void operator()(T *p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freed<T>>;

// The connection of our own, opened once; a broken one is opened again.
xcb_connection_t *Connection(xcb_window_t *root) {
  static xcb_connection_t *c = nullptr;
  static xcb_window_t root_window = XCB_NONE;
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    c = nullptr;
  }
  if (!c) {
    int screen = 0;
    xcb_connection_t *fresh = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(fresh)) {
      xcb_disconnect(fresh);
      return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(fresh));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(fresh);
      return nullptr;
    }
    c = fresh;
    root_window = it.data->root;
  }
  *root = root_window;
  return c;
}

xcb_atom_t Intern(xcb_connection_t *c, const char *name) {
  const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// How much free room the heap may keep at its top while a paste reads, and
// the allocator's own default otherwise.
constexpr std::size_t kKeptHeapTop = std::size_t{4} << 20;
constexpr std::size_t kHeapTopTrimmed = std::size_t{128} << 10;

// One paste's requestor: a window of its own, so that an answer that comes
// after its wait, or a transfer abandoned half way, cannot reach the next
// paste. Destroying it ends what the owner still sends.
class Requestor {
 public:
  // For the selection named `selection`, asked for as of `time`.
  Requestor(const char *selection, xcb_timestamp_t time) : time_(time) {
    // The heap keeps the pages a reply freed at its top, for the next one,
    // rather than give them back and fault them in again for each piece:
    // that was a fifth of a large paste's time.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTop));
    c_ = Connection(&root_);
    if (!c_) return;
    selection_ = Intern(c_, selection);
    property_ = Intern(c_, "LETTERMILL_PASTE");
    incr_ = Intern(c_, "INCR");
    window_ = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(c_);
  }
  ~Requestor() {
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTopTrimmed));
    malloc_trim(0);
    if (!c_) return;
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
    // Events for this window that are still queued are of no use now.
    while (xcb_generic_event_t *e = xcb_poll_for_event(c_)) std::free(e);
  }
  Requestor(const Requestor &) = delete;
  Requestor &operator=(const Requestor &) = delete;

  bool ok() const { return c_ && selection_ != XCB_NONE && property_ != XCB_NONE; }
  xcb_connection_t *c() const { return c_; }

  bool HasOwner() const {
    const Owned<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
    return reply && reply->owner != XCB_NONE;
  }

  // Asks the owner for the selection as `target` and reads its answer into
  // `sink` as `kind`, whole or not at all, to the end of the owner's
  // transfer.
  SelectionReading::Outcome Read(xcb_atom_t target, SelectionReading::Kind kind,
                                 TransferSink &sink) {
    xcb_delete_property(c_, window_, property_);
    xcb_convert_selection(c_, window_, selection_, target, property_, time_);
    xcb_flush(c_);
    using Action = SelectionReading::Action;
    SelectionReading reading(kind, sink, incr_, Clock::now());
    Action next = reading.action();
    std::uint32_t offset = 0;  // in the property being read, in 32-bit units
    // The property was deleted as soon as its last chunk came, before the
    // sink took it: every step that follows a last chunk deletes it, and
    // deleting it first has the owner make its next piece meanwhile.
    bool deleted = false;
    while (!reading.over()) {
      switch (next) {
        case Action::kAwaitAnswer: {
          deadline_ = reading.deadline();
          const Owned<xcb_generic_event_t> e =
              WaitFor([this, target](const xcb_generic_event_t *e) {
                if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
                const auto *n = reinterpret_cast<const xcb_selection_notify_event_t *>(e);
                return n->requestor == window_ && n->selection == selection_ && n->target == target;
              });
          if (!e) {
            next = reading.TimeUp();
          } else if (reinterpret_cast<const xcb_selection_notify_event_t *>(e.get())->property ==
                     XCB_NONE) {
            next = reading.Refused();
          } else {
            const std::optional<PropertyShape> shape = PropertySize();
            next = shape ? reading.Answered(*shape) : reading.NoReply();
          }
          offset = 0;
          break;
        }
        case Action::kReadAnnouncement:
          next = reading.Announced(AnnouncedSize(), Clock::now());
          break;
        case Action::kNextPiece:
          if (!deleted) {
            xcb_delete_property(c_, window_, property_);
            xcb_flush(c_);
          }
          deleted = false;
          deadline_ = reading.deadline();
          if (!WaitForPiece()) {
            next = reading.TimeUp();
          } else if (const std::optional<PropertyShape> shape = PropertySize()) {
            next = reading.Piece(*shape);
          } else {
            next = reading.NoReply();
          }
          offset = 0;
          break;
        case Action::kReadProperty: {
          // Just under 1 MiB a reply. Each reply is a block of its own;
          // below the size that gets pages of its own (kSmallGrowth) it
          // comes from the heap, whose pages the Requestor keeps while it
          // reads.
          constexpr std::uint32_t kWords = (1 << 18) - 1024;
          const Owned<xcb_get_property_reply_t> reply(
              xcb_get_property_reply(c_,
                                     xcb_get_property(c_, 0, window_, property_,
                                                      XCB_GET_PROPERTY_TYPE_ANY, offset, kWords),
                                     nullptr));
          if (!reply) {
            next = reading.NoReply();
            break;
          }
          const auto n = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
          if (reply->bytes_after == 0) {
            xcb_delete_property(c_, window_, property_);
            xcb_flush(c_);
            deleted = true;
          }
          next = reading.Chunk({static_cast<const char *>(xcb_get_property_value(reply.get())), n},
                               reply->bytes_after);
          offset += static_cast<std::uint32_t>(n / 4);
          break;
        }
        case Action::kEnd:
        case Action::kStop:
          break;
      }
    }
    if (next == Action::kEnd && !deleted) {
      xcb_delete_property(c_, window_, property_);
      xcb_flush(c_);
    }
    return reading.outcome();
  }

 private:
  // The property's type and its length in bytes, without reading it;
  // nullopt when the server does not answer (the connection broke), which
  // an empty shape would pass off as the empty piece that ends a transfer.
  std::optional<PropertyShape> PropertySize() const {
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!reply) return std::nullopt;
    return PropertyShape{reply->type, reply->format, reply->bytes_after};
  }

  // The size an INCR property announces, left in place: its 32-bit value,
  // or 0 when it announces none (as xclip does); nullopt when it is gone.
  std::optional<std::uint32_t> AnnouncedSize() const {
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!reply || reply->type == XCB_NONE) return std::nullopt;
    if (reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), 4);
    return value;
  }

  // Waits for the owner's next piece of an INCR transfer.
  bool WaitForPiece() {
    return WaitFor([this](const xcb_generic_event_t *e) {
             if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
             const auto *n = reinterpret_cast<const xcb_property_notify_event_t *>(e);
             return n->window == window_ && n->atom == property_ &&
                    n->state == XCB_PROPERTY_NEW_VALUE;
           }) != nullptr;
  }

  // Waits for an event that `match` takes, until deadline_.
  template <typename Match>
  Owned<xcb_generic_event_t> WaitFor(Match match) {
    for (;;) {
      while (xcb_generic_event_t *e = xcb_poll_for_event(c_)) {
        if (match(e)) return Owned<xcb_generic_event_t>(e);
        std::free(e);
      }
      if (xcb_connection_has_error(c_)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  xcb_connection_t *c_ = nullptr;
  xcb_window_t root_ = XCB_NONE, window_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_NONE, property_ = XCB_NONE, incr_ = XCB_NONE;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  Clock::time_point deadline_;
};

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// How the characters of a text target are encoded: STRING is Latin-1, the
// other text targets UTF-8.
EnteringText::Encoding EncodingOf(const QByteArray &target) {
  return target == "STRING" ? EnteringText::Encoding::kLatin1 : EnteringText::Encoding::kUtf8;
}

// The target a paste takes among those the owner offers, by name, with its
// atom; an empty name when none of them.
struct Target {
  QByteArray name;
  xcb_atom_t atom = XCB_NONE;
};
Target Choose(Requestor &r) {
  // The list's bytes as they came.
  PasteTransfer list(true, std::nullopt, EnteringText::Encoding::kLatin1);
  switch (r.Read(Intern(r.c(), "TARGETS"), SelectionReading::Kind::kTargets, list.Sink())) {
    case SelectionReading::Outcome::kRead:
      break;
    case SelectionReading::Outcome::kNoRoom:
      throw std::bad_alloc();
    default:
      return {};
  }
  const QByteArray bytes = std::move(list).Finish().bytes;
  const std::vector<std::uint32_t> offered =
      AtomsOf({bytes.constData(), static_cast<std::size_t>(bytes.size())});
  std::vector<QByteArray> names{kFieldBytesMimeType};
  for (const char *name : kTextTargets) names.emplace_back(name);
  std::vector<std::uint32_t> atoms;
  for (const QByteArray &name : names) atoms.push_back(Intern(r.c(), name.constData()));
  const std::optional<std::size_t> chosen = FirstOffered(offered, atoms);
  if (!chosen) return {};
  return {names[*chosen], atoms[*chosen]};
}

}  // namespace

QByteArray ChooseTarget(const QList<QByteArray> &offered) {
  if (offered.contains(kFieldBytesMimeType)) return kFieldBytesMimeType;
  for (const char *name : kTextTargets) {
    if (offered.contains(name)) return name;
  }
  return {};
}

QString TextOf(const QByteArray &target, const QByteArray &data) {
  return DecodedText(EncodingOf(target), data);
}

namespace {

const char *SelectionName(QClipboard::Mode mode) {
  return mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD";
}

// Reads `target` from the owner of r's selection: whole, or nothing. Text
// for a field (`lines` given) is made into the bytes the field keeps as it
// comes.
Pasted Take(Requestor &r, const Target &target, std::optional<FieldLines> lines) {
  if (target.name.isEmpty()) return Pasted{};
  const bool exact = target.name == kFieldBytesMimeType;
  PasteTransfer transfer(exact, lines, EncodingOf(target.name));
  switch (r.Read(target.atom, SelectionReading::Kind::kData, transfer.Sink())) {
    case SelectionReading::Outcome::kRead:
      return std::move(transfer).Finish();
    case SelectionReading::Outcome::kNoRoom:
      return transfer.NoRoom();
    default:
      return Pasted{};
  }
}

// When the last drop from another program was made, as its XdndDrop
// message says; the data is asked for as of that time, which tells the
// source which of its drags is meant.
xcb_timestamp_t g_drop_time = XCB_CURRENT_TIME;

}  // namespace

std::optional<Pasted> Read(QClipboard::Mode mode, std::optional<FieldLines> lines) {
  if (!OnX11()) return std::nullopt;
  if (mode != QClipboard::Clipboard && mode != QClipboard::Selection) return Pasted{};
  try {
    Requestor r(SelectionName(mode), XCB_CURRENT_TIME);
    if (!r.ok()) return std::nullopt;
    if (!r.HasOwner()) return Pasted{};
    return Take(r, Choose(r), lines);
  } catch (const std::bad_alloc &) {
    return Pasted::NoRoom();
  } catch (...) {
    return Pasted{};
  }
}

std::optional<Pasted> ReadDrop(const QList<QByteArray> &offered, std::optional<FieldLines> lines) {
  if (!OnX11()) return std::nullopt;
  try {
    Requestor r("XdndSelection", g_drop_time);
    if (!r.ok()) return std::nullopt;
    const QByteArray name = ChooseTarget(offered);
    if (name.isEmpty()) return Pasted{};
    return Take(r, {name, Intern(r.c(), name.constData())}, lines);
  } catch (const std::bad_alloc &) {
    return Pasted::NoRoom();
  } catch (...) {
    return Pasted{};
  }
}

std::optional<bool> OffersText(QClipboard::Mode mode) {
  if (!OnX11()) return std::nullopt;
  if (mode != QClipboard::Clipboard && mode != QClipboard::Selection) return false;
  try {
    Requestor r(SelectionName(mode), XCB_CURRENT_TIME);
    if (!r.ok()) return std::nullopt;
    return r.HasOwner() && !Choose(r).name.isEmpty();
  } catch (...) {
    return false;
  }
}

// ---- Serving

namespace {

// What a target asks for: a field's bytes, or its text in an encoding.
enum class Form { kExact, kUtf8, kLatin1 };

// One transfer in pieces (INCR) to one reader's property.
struct Transfer {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE, type = XCB_NONE;
  Form form = Form::kExact;
  std::shared_ptr<const std::string> bytes;
  std::size_t sent = 0;  // of `bytes`
  bool ended = false;    // the empty piece that ends it is written
  Clock::time_point deadline;
};

class Server : public QAbstractNativeEventFilter {
 public:
  explicit Server(xcb_connection_t *c) : c_(c) {
    for (Atom &a : atoms_) a.atom = Intern(c_, a.name);
    incr_ = Intern(c_, "INCR");
    clipboard_ = Intern(c_, "CLIPBOARD");
    xdnd_selection_ = Intern(c_, "XdndSelection");
    xdnd_drop_ = Intern(c_, "XdndDrop");
    xdnd_finished_ = Intern(c_, "XdndFinished");
    xdnd_move_ = Intern(c_, "XdndActionMove");
    utf8_ = Intern(c_, "UTF8_STRING");
    // The largest request the server takes, less its header, bounds a
    // piece; a piece of 1 MiB keeps what each one costs small.
    const std::size_t largest = std::size_t{xcb_get_maximum_request_length(c_)} * 4;
    piece_ = std::min<std::size_t>(std::size_t{1} << 20, largest > 1024 ? largest - 1024 : 256);
  }

  void Drag(FieldMime *mime) {
    drag_ = mime;
    finished_.reset();
    when_finished_ = nullptr;
    finished_context_ = nullptr;
  }

  void WhenFinished(QObject *context, std::function<void(bool)> done) {
    finished_context_ = context;
    when_finished_ = std::move(done);
    if (finished_) Finish();
  }

  bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
    if (type != "xcb_generic_event_t") return false;
    try {
      const auto *e = static_cast<const xcb_generic_event_t *>(message);
      switch (e->response_type & 0x7F) {
        case XCB_SELECTION_REQUEST:
          return Request(*reinterpret_cast<const xcb_selection_request_event_t *>(e));
        case XCB_PROPERTY_NOTIFY:
          return Next(*reinterpret_cast<const xcb_property_notify_event_t *>(e));
        case XCB_CLIENT_MESSAGE: {
          const auto *m = reinterpret_cast<const xcb_client_message_event_t *>(e);
          if (m->type == xdnd_drop_ && m->format == 32) g_drop_time = m->data.data32[2];
          if (m->type == xdnd_finished_ && m->format == 32) {
            // Accepted, with the action the target took (version 5).
            finished_ = (m->data.data32[1] & 1) != 0 && m->data.data32[2] == xdnd_move_;
            Finish();
          }
          return false;
        }
        default:
          return false;
      }
    } catch (...) {
      // Nothing of ours may cross into the toolkit's event handling.
      return true;
    }
  }

 private:
  void Finish() {
    if (!when_finished_ || !finished_) return;
    const bool moved = *finished_;
    std::function<void(bool)> done = std::move(when_finished_);
    when_finished_ = nullptr;
    finished_.reset();
    // Outside the toolkit's event handling: `done` edits a field.
    if (finished_context_) {
      QMetaObject::invokeMethod(
          finished_context_.data(), [done, moved] { done(moved); }, Qt::QueuedConnection);
    }
  }

  struct Atom {
    const char *name;
    Form form;
    xcb_atom_t atom = XCB_NONE;
  };

  const FieldMime *MimeFor(xcb_atom_t selection) const {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (selection == XCB_ATOM_PRIMARY) {
      return clipboard->ownsSelection()
                 ? qobject_cast<const FieldMime *>(clipboard->mimeData(QClipboard::Selection))
                 : nullptr;
    }
    if (selection == clipboard_) {
      return clipboard->ownsClipboard() ? qobject_cast<const FieldMime *>(clipboard->mimeData())
                                        : nullptr;
    }
    if (selection == xdnd_selection_) return drag_.data();
    return nullptr;
  }

  // Answers a request for a field's data; leaves every other to the
  // toolkit.
  bool Request(const xcb_selection_request_event_t &r) {
    const FieldMime *mime = MimeFor(r.selection);
    if (!mime) return false;
    const Atom *target = nullptr;
    for (const Atom &a : atoms_) {
      if (a.atom == r.target && a.atom != XCB_NONE) target = &a;
    }
    if (!target) return false;
    // An old reader names no property: the target is the property then.
    const xcb_atom_t property = r.property == XCB_NONE ? r.target : r.property;
    // TEXT leaves the encoding to the owner, who names it by the type.
    const xcb_atom_t type = target->form == Form::kUtf8
                                ? (r.target == atoms_[kText].atom ? utf8_ : r.target)
                                : r.target;
    Transfer t{r.requestor, property, type, target->form, mime->SharedBytes(), 0, false, {}};
    if (!t.bytes) return Answer(r, XCB_NONE);
    const std::size_t size = SizeOf(t);
    // Each piece is made when asked for, in a buffer of its own: without
    // the room for one, none is begun.
    if (!RoomToGrow(std::min(size, piece_))) return Answer(r, XCB_NONE);
    if (size <= piece_) {
      QByteArray data;
      try {
        data = PieceOf(t);
      } catch (const std::bad_alloc &) {
        return Answer(r, XCB_NONE);
      }
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, t.requestor, property, type, 8,
                          static_cast<std::uint32_t>(data.size()), data.constData());
      return Answer(r, property);
    }
    // The reader's deletions of the property ask for each piece.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, t.requestor, XCB_CW_EVENT_MASK, &events);
    // A size past what 32 bits hold is announced as their most: INCR
    // announces a lower bound.
    const auto announced = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, t.requestor, property, incr_, 32, 1, &announced);
    t.deadline = Clock::now() + kTransferTimeout;
    // A new request to the same property ends the one before it.
    std::erase_if(transfers_, [&t](const Transfer &o) {
      return o.requestor == t.requestor && o.property == t.property;
    });
    transfers_.push_back(std::move(t));
    WatchDeadlines();
    return Answer(r, property);
  }

  bool Answer(const xcb_selection_request_event_t &r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&n));
    xcb_flush(c_);
    return true;
  }

  // The reader took a piece (deleted the property): the next one, or the
  // empty piece that ends the transfer.
  bool Next(const xcb_property_notify_event_t &e) {
    if (e.state != XCB_PROPERTY_DELETE) return false;
    const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&e](const Transfer &t) {
      return t.requestor == e.window && t.property == e.atom;
    });
    if (it == transfers_.end()) return false;
    Transfer &t = *it;
    if (t.ended) {
      End(it);
      return true;
    }
    QByteArray data;
    try {
      data = PieceOf(t);
    } catch (const std::bad_alloc &) {
      // No room for one piece: the transfer stops here, and the reader,
      // which waits for a piece, times out rather than take a part.
      End(it);
      return true;
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                        static_cast<std::uint32_t>(data.size()), data.constData());
    xcb_flush(c_);
    if (data.isEmpty()) {
      End(it);
    } else {
      // A reader that goes on asking is served to the end, however long
      // the whole takes; one that stops is let go.
      t.deadline = Clock::now() + kTransferTimeout;
    }
    return true;
  }

  void End(std::vector<Transfer>::iterator it) {
    const xcb_window_t requestor = it->requestor;
    transfers_.erase(it);
    const bool more =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [requestor](const Transfer &t) { return t.requestor == requestor; });
    if (!more) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &none);
      xcb_flush(c_);
    }
  }

  std::size_t SizeOf(const Transfer &t) const {
    return t.form == Form::kUtf8 ? Utf8SizeOf({*t.bytes, {}}) : t.bytes->size();
  }

  // The next piece of `t`, at most piece_ bytes; empty at the end.
  QByteArray PieceOf(Transfer &t) const {
    const std::string_view rest = std::string_view(*t.bytes).substr(t.sent);
    std::size_t n = std::min(rest.size(), piece_);
    QByteArray data;
    switch (t.form) {
      case Form::kExact:
        data = QByteArray(rest.data(), static_cast<qsizetype>(n));
        break;
      case Form::kLatin1:
        data = Latin1Of(rest.substr(0, n));
        break;
      case Form::kUtf8:
        n = Utf8PrefixFitting(rest, piece_);
        data = Utf8Of({rest.substr(0, n), {}});
        break;
    }
    t.sent += n;
    t.ended = rest.empty();
    return data;
  }

  // Ends the transfers whose readers stopped asking.
  void WatchDeadlines() {
    if (!timer_) {
      timer_ = new QTimer(QCoreApplication::instance());
      timer_->setInterval(1000);
      QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
          if (it->deadline < now) {
            End(it);
            it = transfers_.begin();
          } else {
            ++it;
          }
        }
        if (transfers_.empty()) timer_->stop();
      });
    }
    if (!timer_->isActive()) timer_->start();
  }

  static constexpr std::size_t kText = 4;
  xcb_connection_t *c_;
  Atom atoms_[6] = {{kFieldBytesMimeType, Form::kExact},
                    {"UTF8_STRING", Form::kUtf8},
                    {"text/plain;charset=utf-8", Form::kUtf8},
                    {"text/plain", Form::kUtf8},
                    {"TEXT", Form::kUtf8},
                    {"STRING", Form::kLatin1}};
  xcb_atom_t incr_, clipboard_, xdnd_selection_, xdnd_drop_, xdnd_finished_, xdnd_move_, utf8_;
  std::size_t piece_;
  QPointer<FieldMime> drag_;
  // What the target of the drag's drop said, until it is asked for.
  std::optional<bool> finished_;
  std::function<void(bool)> when_finished_;
  QPointer<QObject> finished_context_;
  std::vector<Transfer> transfers_;
  QPointer<QTimer> timer_;
};

Server *g_server = nullptr;

}  // namespace

void ServeFieldData() {
  if (g_server || !OnX11()) return;
  try {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // Kept for the life of the process: the application holds it by
    // pointer.
    g_server = new Server(x11->connection());
    QCoreApplication::instance()->installNativeEventFilter(g_server);
  } catch (...) {
  }
}

void ServeDrag(FieldMime *mime) {
  ServeFieldData();
  if (g_server) g_server->Drag(mime);
}

bool WhenDropFinished(QObject *context, std::function<void(bool moved)> done) {
  if (!g_server) return false;
  try {
    g_server->WhenFinished(context, std::move(done));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace lettermill::x11
