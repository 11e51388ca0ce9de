#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, packaging and the
# demo need.
# Does nothing (and asks apt nothing) when all of them are present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libjpeg62-turbo-dev libgtest-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils openbox mbpoll poppler-utils bash-completion
  dpkg-dev debhelper lintian desktop-file-utils appstream man-db
  fonts-arphic-uming fonts-arphic-ukai fonts-urw-base35 fonts-wine
  libqt6sql6-sqlite
  libqt6sql6-psql libpq-dev postgresql
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# sudo resets the environment: hand DEBIAN_FRONTEND through with env.
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
