#include "waylandselection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "enteringtext.h"
#include "pastetransfer.h"
#include "pipe_reading.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace lettermill::wayland {
namespace {

static_assert(kPasteTypes[0] == std::string_view(kFieldBytesMimeType));

// The most the pipe may hold, and the most each read takes. Four times the
// default pipe lets the source write on while a piece is decoded; larger
// pipes and pieces were slower (a 64 MiB paste under sway: 1 MiB of each
// took 0.97-1.48 times `wl-paste`, these 0.65-1.06), since what the source
// wrote is then read back from further out than the processor's own caches.
constexpr int kPipeSize = 256 << 10;
constexpr std::size_t kPiece = std::size_t{128} << 10;

// How long the compositor may take to answer a roundtrip.
constexpr std::chrono::milliseconds kCompositorTimeout = x11::kStepTimeout;

// A file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The offers the compositor has introduced and not yet replaced, with the
// MIME types each lists.
struct Offer {
  zwlr_data_control_offer_v1 *offer;
  std::vector<std::string> types;
};

// The connection of our own, its data-control device on the first seat,
// and the newest offer of each selection as the device's events tell them.
class Connection {
 public:
  // The connection, made the first time and again once broken; nullptr
  // when there is none to make, or no data-control on it.
  static Connection *Get() {
    static Connection *made = nullptr;
    // A compositor without data-control will not gain it.
    static bool lacking = false;
    if (made && made->broken()) {
      delete made;
      made = nullptr;
    }
    if (!made && !lacking) {
      auto fresh = std::make_unique<Connection>();
      if (fresh->Open()) {
        made = fresh.release();
      } else {
        lacking = fresh->display_ && !fresh->broken() && !fresh->manager_name_;
      }
    }
    return made;
  }

  Connection() = default;
  ~Connection() {
    delete notifier_;
    for (const Offer &o : offers_) zwlr_data_control_offer_v1_destroy(o.offer);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  bool broken() const { return finished_ || wl_display_get_error(display_) != 0; }
  bool HasPrimary() const { return manager_version_ >= 2; }

  // Brings the device's newest events in: the selections as they are now.
  bool Update() { return Roundtrip(); }

  // The offer of the selection in `mode`, or nullptr when it is empty.
  const Offer *Current(QClipboard::Mode mode) const {
    zwlr_data_control_offer_v1 *o = mode == QClipboard::Selection ? primary_ : selection_;
    const auto it = std::find_if(offers_.begin(), offers_.end(),
                                 [o](const Offer &offer) { return offer.offer == o; });
    return it == offers_.end() ? nullptr : &*it;
  }

  // Asks the source of `offer` to write it as `type` into `fd`, which the
  // request takes a copy of.
  bool Receive(const Offer &offer, const std::string &type, int fd) {
    zwlr_data_control_offer_v1_receive(offer.offer, type.c_str(), fd);
    // Sent now, or the source would never hear of it: nothing else
    // flushes the connection until the next paste.
    while (wl_display_flush(display_) < 0) {
      pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
      if (errno != EAGAIN || poll(&p, 1, static_cast<int>(kCompositorTimeout.count())) <= 0) {
        return false;
      }
    }
    return true;
  }

 private:
  bool Open() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener kRegistry = {
        [](void *self, wl_registry *, std::uint32_t name, const char *interface,
           std::uint32_t version) {
          static_cast<Connection *>(self)->Global(name, interface, version);
        },
        [](void *, wl_registry *, std::uint32_t) {}};
    wl_registry_add_listener(registry_, &kRegistry, this);
    if (!Roundtrip() || !manager_name_ || !seat_name_) return false;
    manager_ = static_cast<zwlr_data_control_manager_v1 *>(wl_registry_bind(
        registry_, manager_name_, &zwlr_data_control_manager_v1_interface, manager_version_));
    seat_ = static_cast<wl_seat *>(wl_registry_bind(registry_, seat_name_, &wl_seat_interface, 1));
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    static const zwlr_data_control_device_v1_listener kDevice = {
        [](void *self, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
          static_cast<Connection *>(self)->Introduced(offer);
        },
        [](void *self, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
          static_cast<Connection *>(self)->Selected(&Connection::selection_, offer);
        },
        [](void *self, zwlr_data_control_device_v1 *) {
          static_cast<Connection *>(self)->finished_ = true;
        },
        [](void *self, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
          static_cast<Connection *>(self)->Selected(&Connection::primary_, offer);
        }};
    zwlr_data_control_device_v1_add_listener(device_, &kDevice, this);
    // The device's first events say what each selection holds now.
    if (!Roundtrip() || broken()) return false;
    // Between pastes the events are taken as they come, so that the offers
    // they replace are let go and the compositor's queue for us stays
    // short.
    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read,
                                    QCoreApplication::instance());
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { TakeEvents(); });
    return true;
  }

  void Global(std::uint32_t name, const char *interface, std::uint32_t version) {
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
      manager_name_ = name;
      manager_version_ = std::min<std::uint32_t>(version, 2);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_name_) {
      seat_name_ = name;
    }
  }

  void Introduced(zwlr_data_control_offer_v1 *offer) {
    static const zwlr_data_control_offer_v1_listener kOffer = {
        [](void *self, zwlr_data_control_offer_v1 *o, const char *type) {
          static_cast<Connection *>(self)->Offered(o, type);
        }};
    try {
      offers_.push_back({offer, {}});
    } catch (...) {
      zwlr_data_control_offer_v1_destroy(offer);
      return;
    }
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, this);
  }

  void Offered(zwlr_data_control_offer_v1 *offer, const char *type) {
    for (Offer &o : offers_) {
      if (o.offer != offer) continue;
      try {
        o.types.emplace_back(type);
      } catch (...) {
        // A type not noted is one the paste does not take.
      }
    }
  }

  // A new offer for one selection: each offer is good until the next for
  // its selection, and one that neither selection holds is let go.
  void Selected(zwlr_data_control_offer_v1 *Connection::*which, zwlr_data_control_offer_v1 *offer) {
    this->*which = offer;
    std::erase_if(offers_, [this](const Offer &o) {
      if (o.offer == selection_ || o.offer == primary_) return false;
      zwlr_data_control_offer_v1_destroy(o.offer);
      return true;
    });
  }

  void TakeEvents() {
    if (broken()) {
      notifier_->setEnabled(false);
      return;
    }
    if (wl_display_prepare_read(display_) == 0) {
      // The socket is readable: this does not wait.
      wl_display_read_events(display_);
    }
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
  }

  // wl_display_roundtrip() with a limit: a compositor that stops answering
  // holds a paste no longer than a silent source.
  bool Roundtrip() {
    bool done = false;
    wl_callback *callback = wl_display_sync(display_);
    static const wl_callback_listener kDone = {
        [](void *done, wl_callback *, std::uint32_t) { *static_cast<bool *>(done) = true; }};
    wl_callback_add_listener(callback, &kDone, &done);
    const auto deadline = std::chrono::steady_clock::now() + kCompositorTimeout;
    while (!done) {
      if (wl_display_dispatch_pending(display_) < 0) break;
      if (done) break;
      if (wl_display_flush(display_) < 0 && errno != EAGAIN) break;
      if (wl_display_prepare_read(display_) != 0) continue;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready <= 0) {
        const bool interrupted = ready < 0 && errno == EINTR;
        wl_display_cancel_read(display_);
        if (interrupted) continue;
        break;
      }
      if (wl_display_read_events(display_) < 0) break;
    }
    wl_callback_destroy(callback);
    return done;
  }

  wl_display *display_ = nullptr;
  wl_registry *registry_ = nullptr;
  wl_seat *seat_ = nullptr;
  zwlr_data_control_manager_v1 *manager_ = nullptr;
  zwlr_data_control_device_v1 *device_ = nullptr;
  std::uint32_t manager_name_ = 0, manager_version_ = 0, seat_name_ = 0;
  std::vector<Offer> offers_;
  zwlr_data_control_offer_v1 *selection_ = nullptr, *primary_ = nullptr;
  bool finished_ = false;
  QSocketNotifier *notifier_ = nullptr;
};

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Reads the offer in the type a paste prefers: whole, or nothing. Text for
// a field (`lines` given) is made into the bytes the field keeps as it
// comes.
Pasted Take(Connection &c, const Offer &offer, std::optional<FieldLines> lines) {
  const std::optional<std::size_t> chosen = ChoosePasteType(offer.types);
  if (!chosen) return Pasted{};
  const std::string type(kPasteTypes[*chosen]);
  const bool exact = *chosen == 0;

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Pasted{};
  Fd read_end(ends[0]), write_end(ends[1]);
  // A larger pipe lets the source write ahead while a piece is decoded; the
  // default size is kept where the system allows no more.
  fcntl(read_end.get(), F_SETPIPE_SZ, kPipeSize);
  fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  if (!c.Receive(offer, type, write_end.get())) return Pasted{};
  // The source holds its own copy now: the end comes when it closes that.
  write_end.Close();

  // Wayland turns nothing from one type into another, and its sources
  // serve UTF-8 under every text type's name.
  PasteTransfer transfer(exact, lines, EnteringText::Encoding::kUtf8);
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  switch (ReadPipe(read_end.get(), transfer.Sink(), {buffer.get(), kPiece})) {
    case PipeOutcome::kRead:
      read_end.Close();
      return std::move(transfer).Finish();
    case PipeOutcome::kNoRoom:
      read_end.Close();
      return transfer.NoRoom();
    default:
      return Pasted{};
  }
}

}  // namespace

std::optional<Pasted> Read(QClipboard::Mode mode, std::optional<FieldLines> lines) {
  if (mode != QClipboard::Clipboard && mode != QClipboard::Selection) return std::nullopt;
  if (!OnWayland()) return std::nullopt;
  try {
    Connection *c = Connection::Get();
    if (!c || (mode == QClipboard::Selection && !c->HasPrimary())) return std::nullopt;
    if (!c->Update()) return std::nullopt;
    const Offer *offer = c->Current(mode);
    if (!offer) return Pasted{};
    return Take(*c, *offer, lines);
  } catch (const std::bad_alloc &) {
    return Pasted::NoRoom();
  } catch (...) {
    return Pasted{};
  }
}

}  // namespace lettermill::wayland
