#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Vantoria needs.
# Packages already present are skipped, so a second run costs a few seconds.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format tzdata
  # back end
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libfmt-dev libsecret-1-dev libbrotli-dev
  libxxhash-dev
  # shell
  libgtk-3-dev libwebkit2gtk-4.1-dev brotli
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev curl
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools imagemagick
  # locale sources, so the case-mapping tests can build a Turkish locale
  locales
  # the drives users plug in, mounted for real by the download tests
  ntfs-3g exfat-fuse exfatprogs
  # end-to-end window checks (xwininfo, xprop; xdotool answers the native file dialogs);
  # icons/render.sh (rsvg-convert)
  x11-utils xdotool librsvg2-bin
)
# Node.js may come from another build of it that bundles npm; Debian's npm would conflict with it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
