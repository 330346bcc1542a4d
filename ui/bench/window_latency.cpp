// Drives one X11 window with synthetic input (the XTEST extension) and times
// each action from the input to the window's last repaint (the DAMAGE
// extension). The driver script sends commands on standard input, one a
// line, and reads one answer line for each on standard output:
//
//   window ID            watch the window ID (decimal or 0x hex)  -> ok
//   quiet MS             an action ends MS ms after its last repaint -> ok
//   timeout MS           give up on an action after MS ms            -> ok
//   key COMBO...         press each combo (ctrl+a, shift+End, Delete, k)
//   click X Y [COUNT]    COUNT left clicks at the screen point X, Y
//   settle               wait, without input, until repaints stop
//   owner SELECTION      -> "owner ID": the window that owns the selection
//                           (CLIPBOARD, PRIMARY), 0 for none
//
// key, click and settle answer "ms LATENCY REPAINTS" (the time from the
// input to the last repaint, and how many repaint events came), or "none
// REPAINTS" when no repaint came before the time-out; a bad command answers
// "error WHY".
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keysyms of the keys the benchmark presses by name; a single printable
// ASCII character is its own keysym.
const std::map<std::string, xcb_keysym_t> &NamedKeysyms() {
  static const std::map<std::string, xcb_keysym_t> names = {
      {"ctrl", 0xffe3},   {"shift", 0xffe1},  {"alt", 0xffe9},       {"BackSpace", 0xff08},
      {"Return", 0xff0d}, {"Delete", 0xffff}, {"Home", 0xff50},      {"End", 0xff57},
      {"Prior", 0xff55},  {"Next", 0xff56},   {"Page_Down", 0xff56}, {"space", 0x20},
  };
  return names;
}

std::optional<xcb_keysym_t> KeysymNamed(const std::string &name) {
  const auto &names = NamedKeysyms();
  if (auto it = names.find(name); it != names.end()) return it->second;
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) {
    return static_cast<xcb_keysym_t>(name[0]);
  }
  return std::nullopt;
}

struct Outcome {
  std::optional<double> latency_ms;  // empty: no repaint before the time-out
  int repaints = 0;
};

class Driver {
 public:
  Driver() {
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection_)) Fail("cannot open the display");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    root_ = it.data->root;

    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    if (!damage || !damage->present) Fail("the X server has no DAMAGE extension");
    if (!xtest || !xtest->present) Fail("the X server has no XTEST extension");
    damage_notify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    // The extension refuses every other request until its version is asked.
    free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1),
                                        nullptr));
    ReadKeymap();
  }

  ~Driver() { xcb_disconnect(connection_); }

  void Watch(xcb_window_t window) {
    if (damage_ != XCB_NONE) xcb_damage_destroy(connection_, damage_);
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, window, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    Drain();
  }

  void SetQuiet(int ms) { quiet_ = std::chrono::milliseconds(ms); }
  void SetTimeout(int ms) { timeout_ = std::chrono::milliseconds(ms); }

  // Presses each combo in turn: its modifiers down, the key down and up, the
  // modifiers up. False when a key is unknown or not on the keyboard.
  bool Keys(const std::vector<std::string> &combos, Outcome &outcome) {
    std::vector<std::vector<xcb_keycode_t>> presses;
    for (const std::string &combo : combos) {
      std::vector<xcb_keycode_t> codes;
      std::stringstream parts(combo);
      std::string part;
      while (std::getline(parts, part, '+')) {
        std::optional<xcb_keysym_t> sym = KeysymNamed(part);
        if (!sym || !keycodes_.count(*sym)) return false;
        codes.push_back(keycodes_.at(*sym));
      }
      if (codes.empty()) return false;
      presses.push_back(codes);
    }
    Drain();
    for (const auto &codes : presses) {
      for (xcb_keycode_t code : codes) Fake(XCB_KEY_PRESS, code, 0, 0);
      for (auto it = codes.rbegin(); it != codes.rend(); ++it) Fake(XCB_KEY_RELEASE, *it, 0, 0);
    }
    outcome = Time();
    return true;
  }

  void Click(int x, int y, int count, Outcome &outcome) {
    Drain();
    Fake(XCB_MOTION_NOTIFY, 0, x, y);
    for (int i = 0; i < count; ++i) {
      Fake(XCB_BUTTON_PRESS, 1, 0, 0);
      Fake(XCB_BUTTON_RELEASE, 1, 0, 0);
    }
    outcome = Time();
  }

  xcb_window_t SelectionOwner(const std::string &name) {
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) Fail("cannot name the selection");
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
    const xcb_window_t window = owner ? owner->owner : XCB_NONE;
    free(owner);
    free(atom);
    return window;
  }

  Outcome Settle() {
    Drain();
    return Time(/*already_quiet_at_start=*/true);
  }

 private:
  [[noreturn]] static void Fail(const char *why) {
    std::fprintf(stderr, "window_latency: %s\n", why);
    std::exit(1);
  }

  void ReadKeymap() {
    const xcb_setup_t *setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    if (!map) Fail("cannot read the keyboard map");
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    const int per_code = map->keysyms_per_keycode;
    // The first keycode with the keysym unshifted wins: pressing it gives
    // that keysym without Shift.
    for (int i = 0; i < count; ++i) {
      const xcb_keysym_t sym = syms[i * per_code];
      if (sym && !keycodes_.count(sym)) keycodes_[sym] = setup->min_keycode + i;
    }
    free(map);
  }

  void Fake(uint8_t type, uint8_t detail, int x, int y) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
  }

  // Reads what came before this action: a round trip makes sure the server
  // has sent it, and the watched region is emptied.
  void Drain() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) free(event);
    if (damage_ != XCB_NONE) xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
    xcb_flush(connection_);
  }

  // Sends the queued input and waits until the window has not repainted for
  // the quiet interval; with already_quiet_at_start, also when no repaint
  // comes at all. The caret's blink repaints only a rectangle a few pixels
  // wide on a timer of its own: such a repaint does not count.
  Outcome Time(bool already_quiet_at_start = false) {
    const Clock::time_point start = Clock::now();
    xcb_flush(connection_);
    const Clock::time_point deadline = start + timeout_;
    std::optional<Clock::time_point> last;
    if (already_quiet_at_start) last = start;
    Outcome outcome;
    for (;;) {
      const Clock::time_point until = last ? std::min(*last + quiet_, deadline) : deadline;
      const Clock::time_point now = Clock::now();
      if (now >= until) break;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(wait.count()));
      const Clock::time_point arrived = Clock::now();
      bool any = false;
      while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == damage_notify_) {
          const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
          any = true;
          if (notify->area.width > kCaretWidth) {
            last = arrived;
            ++outcome.repaints;
          }
        }
        free(event);
      }
      if (xcb_connection_has_error(connection_)) Fail("the display connection broke");
      // Each repaint event empties the region, so that the next one reports.
      if (any) {
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(connection_);
      }
    }
    if (last) {
      outcome.latency_ms = std::chrono::duration<double, std::milli>(*last - start).count();
    }
    return outcome;
  }

  // Wider than the caret's repaint (its width and a pixel either side).
  static constexpr int kCaretWidth = 6;

  xcb_connection_t *connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_damage_damage_t damage_ = XCB_NONE;
  uint8_t damage_notify_ = 0;
  std::map<xcb_keysym_t, xcb_keycode_t> keycodes_;
  Clock::duration quiet_ = std::chrono::milliseconds(100);
  Clock::duration timeout_ = std::chrono::seconds(60);
};

void Answer(const Outcome &outcome) {
  if (outcome.latency_ms) {
    std::printf("ms %.3f %d\n", *outcome.latency_ms, outcome.repaints);
  } else {
    std::printf("none %d\n", outcome.repaints);
  }
}

}  // namespace

int main() {
  Driver driver;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::stringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    Outcome outcome;
    if (command == "window" && args.size() == 1) {
      driver.Watch(static_cast<xcb_window_t>(std::stoul(args[0], nullptr, 0)));
      std::printf("ok\n");
    } else if (command == "quiet" && args.size() == 1) {
      driver.SetQuiet(std::stoi(args[0]));
      std::printf("ok\n");
    } else if (command == "timeout" && args.size() == 1) {
      driver.SetTimeout(std::stoi(args[0]));
      std::printf("ok\n");
    } else if (command == "key" && !args.empty()) {
      if (driver.Keys(args, outcome)) {
        Answer(outcome);
      } else {
        std::printf("error a key is unknown or not on the keyboard: %s\n", line.c_str());
      }
    } else if (command == "click" && (args.size() == 2 || args.size() == 3)) {
      driver.Click(std::stoi(args[0]), std::stoi(args[1]),
                   args.size() == 3 ? std::stoi(args[2]) : 1, outcome);
      Answer(outcome);
    } else if (command == "owner" && args.size() == 1) {
      std::printf("owner %u\n", driver.SelectionOwner(args[0]));
    } else if (command == "settle" && args.empty()) {
      Answer(driver.Settle());
    } else {
      std::printf("error not a command: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
