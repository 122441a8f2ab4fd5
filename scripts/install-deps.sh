#!/usr/bin/env bash
# Installs every Debian package the build, the application and the test suite need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git curl
  clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format
  # Qt 6 and friends
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev qt6-httpserver-dev
  qt6-websockets-dev qt6-qpa-plugins libqt6svg6 libgl-dev libxkbcommon-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  # libraries
  nlohmann-json3-dev libsodium-dev libargon2-dev libssl-dev libssh-dev
  libvterm-dev libserialport-dev
  # the terminal draws typed text straight onto its X11 window; the font configuration is
  # read early at start-up
  libxcb1-dev libfontconfig-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev argon2
  # fonts
  fonts-inter fonts-jetbrains-mono fontconfig
  # where the bundled icon font comes from
  fonts-material-design-icons-iconfont
  # the desktop's animation setting, read by the motion tokens and their tests
  libglib2.0-bin gsettings-desktop-schemas
  # the coroutine check (scripts/check-coroutines.py)
  python3
  # real peers the tests talk to
  openssh-server openssh-client mosh locales socat busybox inetutils-telnetd microsocks tinyproxy asciinema
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth procps iproute2
  # differential oracles and benchmark peers for the terminal engine
  tmux xterm x11-utils xdotool xfce4-terminal
  # the Windows program: built with mingw-w64 (posix threads), checked under wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
  # key presses sent and pixels read back by the typing-latency benchmark
  libxtst-dev
  # the Unicode data the width table is generated from (scripts/generate-width-table.py)
  unicode-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# mosh-server is started with LANG=en_US.UTF-8 and refuses to run without that locale.
if ! locale -a 2>/dev/null | grep -qi '^en_us\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
exit 0
