# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the other scripts; run as root on Debian 12.

# To build: the compiler and CMake, GoogleTest and Google Benchmark, the
# toolkit (Qt 6 Widgets), the font the tests measure, rsvg-convert, which
# draws the icons from their SVG, and libxcb's headers, for reading other
# programs' X11 selections directly; with its XTEST and DAMAGE headers, for
# the benchmark that types into the real window and waits for its repaints;
# and libwayland's client library and wayland-scanner, for reading the
# Wayland clipboard directly.
BUILD_PACKAGES="cmake ninja-build g++ libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools fonts-dejavu-core librsvg2-bin libxcb1-dev
  libxcb-xtest0-dev libxcb-damage0-dev libwayland-dev"
# To run: the toolkit's translations, which put the fields' menus in the
# user's language. (The X11 platform plugin is part of libqt6gui6.)
RUN_PACKAGES="qt6-translations-l10n"
# To run the tests: X servers, a window manager, X tools, and the AT-SPI
# buses and bindings that the screen-reader test reaches the window by.
TEST_PACKAGES="xvfb xauth xdotool xclip x11-utils x11-xserver-utils openbox imagemagick python3
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 qt6-translations-l10n"
# To build the .deb with dpkg-buildpackage: Debian's build tools, and what
# debian/control's Build-Depends names (dpkg-buildpackage stops when one is
# missing, so the two lists cannot drift apart quietly).
PACKAGE_PACKAGES="build-essential dpkg-dev debhelper dh-strip-nondeterminism file
  cmake ninja-build qt6-base-dev qt6-base-dev-tools librsvg2-bin libxcb1-dev libwayland-dev"
# To check the .deb: Debian's and the desktop's validators, hardening-check
# (devscripts), diffoscope to show how two builds differ, groff to render the
# manual page, and an X server with a window manager to start the packaged
# program on.
PACKAGE_CHECK_PACKAGES="lintian devscripts diffoscope-minimal groff-base desktop-file-utils
  appstream xvfb xauth openbox xdotool x11-utils"
# Wayland: a headless compositor, the toolkit's native platform plugin, and
# typing, clipboard and screenshot tools for it.
WAYLAND_PACKAGES="sway qt6-wayland wtype wl-clipboard grim"
# CI's fuzz run: clang and its libFuzzer and sanitizer runtimes.
CHECK_PACKAGES="clang-14 libclang-rt-14-dev"

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Installing packages needs root. Install them first, then run this again:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures $1 with any further CMake arguments, and builds it all.
build_into() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel
}
