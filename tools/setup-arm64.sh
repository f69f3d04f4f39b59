#!/usr/bin/env bash
# Installs what the arm64 stage of the test command needs, idempotently: Debian's aarch64
# cross compiler (it brings the arm64 glibc and libstdc++ it links against, under
# /usr/aarch64-linux-gnu), qemu-user to run the result, GoogleTest's sources to build for
# arm64, and glibc's arm64 character-set modules.
#
# The character-set modules: glibc's iconv loads one module per character set at run
# time (gconv), and the cross glibc leaves them out. Debian's libc6:arm64 has them. The
# stage takes them from that package without installing it, and without adding arm64 to
# dpkg's architectures (which would make every later apt-get update fetch arm64 indexes
# and every upgrade weigh arm64 packages): apt downloads the one .deb through a state of
# its own in DIR (arm64 indexes of the machine's Debian sources), and dpkg-deb unpacks
# its gconv directory. An x86-64 program must never be given these modules. The modules
# call into glibc's internals, so they suit the cross glibc while both are of the same
# upstream release (Debian builds its cross glibc from the release of its libc6); the
# stage's character-set tests fail if ever they are not.
#
#   tools/setup-arm64.sh DIR   leaves the modules in DIR/gconv, for GCONV_PATH
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/stage-common.sh"

dir=${1:?usage: setup-arm64.sh DIR}

debian_packages=(g++-aarch64-linux-gnu qemu-user googletest)

install_debian_packages setup-arm64 "${debian_packages[@]}"

gconv="$dir/gconv"
if [ -f "$gconv/gconv-modules" ] && [ -f "$gconv/UTF-16.so" ]; then
  exit 0
fi

# The private apt state: the machine's Debian entries only (other repositories may have
# no arm64 index), any architecture restriction removed, arm64 as the one architecture.
apt_dir="$dir/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$apt_dir/deb"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed '/^Architectures:/d' /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.list.d/debian.sources"
fi
grep -hE '^deb[[:space:]].*/debian' /etc/apt/sources.list 2>/dev/null |
  sed -E 's/arch=[^] ]*//' >"$apt_dir/sources.list" || true
apt_arm64=(-o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
           -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
           -o APT::Architecture=arm64 -o APT::Architectures::=arm64
           -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1)
apt-get "${apt_arm64[@]}" update -qq
(cd "$apt_dir/deb" && apt-get "${apt_arm64[@]}" download -qq libc6:arm64)
deb=$(ls "$apt_dir"/deb/libc6_*_arm64.deb)

unpacked="$apt_dir/unpacked"
dpkg-deb -x "$deb" "$unpacked"
rm -rf "$gconv"
mv "$unpacked/usr/lib/aarch64-linux-gnu/gconv" "$gconv"
rm -rf "$apt_dir"
echo "setup-arm64: gconv modules from $(basename "$deb")"
