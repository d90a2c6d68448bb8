#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libssl-dev libgtest-dev libgmock-dev
          libbenchmark-dev zlib1g-dev tar tzdata dante-server
          # the user interface: Qt, fonts for the screenless tests, a private
          # session bus for the screen-saver test, Xvfb for the window pictures
          # and the X screen saver's test, the X screen-saver extension
          qt6-base-dev qt6-multimedia-dev fonts-dejavu-core dbus-daemon libxss-dev
          # spoken alerts: the library, what its CMake package needs, and a voice
          qt6-speech-dev qt6-declarative-dev qt6-speech-flite-plugin
          # the real program's tests: a virtual display with a window manager,
          # the tools that read its windows and type and click in them as a
          # user does; a tracer of what the run script signals
          xvfb xauth openbox x11-utils xdotool strace)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
