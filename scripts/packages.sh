# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the other scripts; run as root on Debian 12.

BUILD_PACKAGES="cmake ninja-build g++ libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins fonts-dejavu-core"
TEST_PACKAGES="xvfb xauth xdotool xclip x11-utils openbox imagemagick
  desktop-file-utils appstream dpkg-dev file python3
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0"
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
    echo "Missing packages need root: run this command as root, or install them with apt-get." >&2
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

# Wayland: a headless compositor, the toolkit's native platform plugin, and
# typing, clipboard and screenshot tools for it.
WAYLAND_PACKAGES="sway qt6-wayland wtype wl-clipboard grim"
