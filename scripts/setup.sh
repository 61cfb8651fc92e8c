#!/usr/bin/env bash
# Installs the Debian packages the build and every test lane need, if any are
# missing. As root it installs them; otherwise it prints the exact command to
# run and stops.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev
  systemd  # systemd-analyze checks the service unit; it installs without booting systemd
  man-db groff-base  # man --warnings and lexgrog check the manual page of the package
  lintian  # the package test runs it on the .deb files
  bash-completion  # the package test also has the completion loaded by it, as users do
  libdbus-1-dev pkg-config  # the desktop notification of a watch
  dbus-daemon  # the notification tests start a session bus of their own
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

install_line="apt-get install -y ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && $install_line" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
$install_line
