#include "x11selection.h"

#include <malloc.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "memoryroom.h"

namespace lettermill::x11 {
namespace {

using Clock = std::chrono::steady_clock;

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

// One paste's requestor: a window of its own, so that an answer that comes
// after its wait, or a transfer abandoned half way, cannot reach the next
// paste. Destroying it ends what the owner still sends.
class Requestor {
 public:
  explicit Requestor(QClipboard::Mode mode) {
    c_ = Connection(&root_);
    if (!c_) return;
    selection_ =
        mode == QClipboard::Selection ? xcb_atom_t{XCB_ATOM_PRIMARY} : Intern(c_, "CLIPBOARD");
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

  // Asks the owner to put the selection as `target` on our property; false
  // when it refused, or did not answer within one wait.
  bool Convert(xcb_atom_t target) {
    xcb_delete_property(c_, window_, property_);
    xcb_convert_selection(c_, window_, selection_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    const Owned<xcb_generic_event_t> e = WaitFor([this, target](const xcb_generic_event_t *e) {
      if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
      const auto *n = reinterpret_cast<const xcb_selection_notify_event_t *>(e);
      return n->requestor == window_ && n->selection == selection_ && n->target == target;
    });
    return e &&
           reinterpret_cast<const xcb_selection_notify_event_t *>(e.get())->property != XCB_NONE;
  }

  // The property's type and its length in bytes, without reading it.
  struct Size {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::size_t bytes = 0;
  };
  Size PropertySize() const {
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!reply) return {};
    return {reply->type, reply->format, reply->bytes_after};
  }

  // Appends the whole property to `out` (whose room was checked), in
  // pieces of at most 1 MiB, and deletes it.
  bool ReadProperty(QByteArray &out, std::size_t expected) {
    constexpr std::uint32_t kWords = 1 << 18;
    std::uint32_t offset = 0;
    const std::size_t start = static_cast<std::size_t>(out.size());
    for (;;) {
      const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          c_,
          xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, offset, kWords),
          nullptr));
      if (!reply) return false;
      const int n = xcb_get_property_value_length(reply.get());
      // A property that grew behind our back: no more than was checked.
      if (static_cast<std::size_t>(out.size()) - start + static_cast<std::size_t>(n) > expected) {
        return false;
      }
      out.append(static_cast<const char *>(xcb_get_property_value(reply.get())), n);
      if (reply->bytes_after == 0) break;
      offset += static_cast<std::uint32_t>(n) / 4;
    }
    xcb_delete_property(c_, window_, property_);
    xcb_flush(c_);
    return true;
  }

  // The atoms of an ATOM property, deleted after.
  std::vector<xcb_atom_t> ReadAtoms() {
    const Size size = PropertySize();
    std::vector<xcb_atom_t> atoms;
    if (size.format != 32 || size.bytes > (std::size_t{1} << 20)) return atoms;
    QByteArray raw;
    if (!ReadProperty(raw, size.bytes)) return atoms;
    atoms.resize(static_cast<std::size_t>(raw.size()) / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), raw.constData(), atoms.size() * sizeof(xcb_atom_t));
    return atoms;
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

  enum class Outcome { kRead, kNoRoom, kFailed };

  // An INCR transfer: the owner announced at least `announced` bytes. Each
  // piece is taken while the room for `copies` more times what has come
  // is there.
  Outcome ReadIncremental(QByteArray &out, std::size_t announced, std::size_t copies) {
    if (!RoomToGrow(announced * (copies + 1))) return Drain();
    out.reserve(static_cast<qsizetype>(announced));
    // Deleting the announcement asks for the first piece.
    xcb_delete_property(c_, window_, property_);
    xcb_flush(c_);
    for (;;) {
      const Owned<xcb_generic_event_t> e = WaitFor([this](const xcb_generic_event_t *e) {
        if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto *n = reinterpret_cast<const xcb_property_notify_event_t *>(e);
        return n->window == window_ && n->atom == property_ && n->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!e) return Outcome::kFailed;
      const Size piece = PropertySize();
      if (piece.bytes == 0) {
        xcb_delete_property(c_, window_, property_);
        xcb_flush(c_);
        return Outcome::kRead;
      }
      const std::size_t total = static_cast<std::size_t>(out.size()) + piece.bytes;
      // More than announced: growing the buffer copies it once more.
      if (total > static_cast<std::size_t>(out.capacity()) &&
          !RoomToGrow(total * (copies + 2) - static_cast<std::size_t>(out.size()))) {
        return Drain();
      }
      if (!ReadProperty(out, piece.bytes)) return Outcome::kFailed;
    }
  }

 private:
  // Lets an INCR transfer that is not wanted run to its end without reading
  // it: owners serve one transfer at a time, and one left half done (xclip)
  // answers nobody after it.
  Outcome Drain() {
    for (;;) {
      xcb_delete_property(c_, window_, property_);
      xcb_flush(c_);
      const Owned<xcb_generic_event_t> e = WaitFor([this](const xcb_generic_event_t *e) {
        if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto *n = reinterpret_cast<const xcb_property_notify_event_t *>(e);
        return n->window == window_ && n->atom == property_ && n->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!e || PropertySize().bytes == 0) break;
    }
    xcb_delete_property(c_, window_, property_);
    xcb_flush(c_);
    return Outcome::kNoRoom;
  }

  template <typename Match>
  Owned<xcb_generic_event_t> WaitFor(Match match) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    for (;;) {
      while (xcb_generic_event_t *e = xcb_poll_for_event(c_)) {
        if (match(e)) return Owned<xcb_generic_event_t>(e);
        std::free(e);
      }
      if (xcb_connection_has_error(c_)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  xcb_connection_t *c_ = nullptr;
  xcb_window_t root_ = XCB_NONE, window_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_NONE, property_ = XCB_NONE;

 public:
  xcb_atom_t incr_ = XCB_NONE;
};

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Whether the toolkit's clipboard in this process owns `mode`: its data is
// then read from it, since this process cannot answer itself while it
// waits.
bool OwnedHere(QClipboard::Mode mode) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  return mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
}

// The target a paste takes among those the owner offers, by name, with its
// atom; an empty name when none of them.
struct Target {
  QByteArray name;
  xcb_atom_t atom = XCB_NONE;
};
Target Choose(Requestor &r) {
  if (!r.Convert(Intern(r.c(), "TARGETS"))) return {};
  const std::vector<xcb_atom_t> offered = r.ReadAtoms();
  QList<QByteArray> names;
  std::vector<xcb_atom_t> atoms;
  auto consider = [&](const char *name) {
    const xcb_atom_t a = Intern(r.c(), name);
    for (const xcb_atom_t o : offered) {
      if (o == a && a != XCB_NONE) {
        names.append(name);
        atoms.push_back(a);
        return;
      }
    }
  };
  consider(kFieldBytesMimeType);
  for (const char *name : kTextTargets) consider(name);
  const QByteArray chosen = ChooseTarget(names);
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (names[i] == chosen) return {chosen, atoms[static_cast<std::size_t>(i)]};
  }
  return {};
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
  if (target == "STRING") return QString::fromLatin1(data);
  return QString::fromUtf8(data);
}

std::optional<Pasted> Read(QClipboard::Mode mode) {
  if (!OnX11() || OwnedHere(mode)) return std::nullopt;
  if (mode != QClipboard::Clipboard && mode != QClipboard::Selection) return Pasted{};
  try {
    Requestor r(mode);
    if (!r.ok()) return std::nullopt;
    if (!r.HasOwner()) return Pasted{};
    const Target target = Choose(r);
    if (target.name.isEmpty() || !r.Convert(target.atom)) return Pasted{};
    const bool exact = target.name == kFieldBytesMimeType;
    // Text is turned into characters, two bytes each, beside the data.
    const std::size_t copies = exact ? 0 : 2;
    const Requestor::Size size = r.PropertySize();
    Pasted pasted;
    pasted.out_of_memory = true;
    QByteArray data;
    if (size.type == r.incr_) {
      const std::optional<std::uint32_t> announced = r.AnnouncedSize();
      if (!announced) return Pasted{};
      switch (r.ReadIncremental(data, *announced, copies)) {
        case Requestor::Outcome::kRead:
          break;
        case Requestor::Outcome::kNoRoom:
          data = QByteArray();
          // What the pieces took is free but still the heap's: the room
          // comes back only once the heap gives it up.
          malloc_trim(0);
          return pasted;
        case Requestor::Outcome::kFailed:
          return Pasted{};
      }
    } else {
      if (!RoomToGrow(size.bytes * (copies + 1))) return pasted;
      data.reserve(static_cast<qsizetype>(size.bytes));
      if (!r.ReadProperty(data, size.bytes)) return Pasted{};
    }
    pasted.out_of_memory = false;
    pasted.exact = exact;
    if (exact) {
      pasted.bytes = std::move(data);
    } else {
      pasted.text = TextOf(target.name, data);
    }
    return pasted;
  } catch (const std::bad_alloc &) {
    return Pasted::NoRoom();
  } catch (...) {
    return Pasted{};
  }
}

std::optional<bool> OffersText(QClipboard::Mode mode) {
  if (!OnX11() || OwnedHere(mode)) return std::nullopt;
  if (mode != QClipboard::Clipboard && mode != QClipboard::Selection) return false;
  try {
    Requestor r(mode);
    if (!r.ok()) return std::nullopt;
    return r.HasOwner() && !Choose(r).name.isEmpty();
  } catch (...) {
    return false;
  }
}

}  // namespace lettermill::x11
