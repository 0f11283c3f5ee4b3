#!/usr/bin/env bash
# Builds one recipe of this folder for one target. ./dev runs it in a scratch folder that holds the
# recipe's Debian source packages, unpacked and patched, each under its own name.
#
# A recipe sets `sources` (source packages) and `needs` (other recipes), and defines `build`, which
# starts in the first source's folder and installs static libraries and headers under $PREFIX.
#
# Given: ARCH (x64 or x86), HOST (its triplet), PREFIX, JOBS, and <need>_ROOT for each need.
set -euo pipefail

export CC=$HOST-gcc-posix CXX=$HOST-g++-posix
# Unwind tables let a fault inside a library reach the handler of the task that called it.
CFLAGS="-O2 -pipe -DNDEBUG -fasynchronous-unwind-tables -D_WIN32_WINNT=0x0601"
[ "$ARCH" = x64 ] || CFLAGS+=" -msse2 -mfpmath=sse -mstackrealign"
export CFLAGS CXXFLAGS=$CFLAGS

cmake_build() {
  cmake -S . -B _build -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_RC_COMPILER="$HOST-windres" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@"
  cmake --build _build -j "$JOBS" --target install
}

autoconf_build() {
  # Patching must not make the generated files look stale.
  find . -exec touch -h -r configure {} +
  ./configure --host="$HOST" --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-dependency-tracking "$@"
  make -j "$JOBS" install
}

ffmpeg_build() {
  # FFmpeg realigns the stack at its own entry points. On x86 its decoders' inline assembly needs
  # seven registers, the frame pointer among them, which realigning every function would take and
  # which -O3's inlining runs out of.
  local flags=${CFLAGS/ -mstackrealign/} optimise=()
  [ "$ARCH" = x64 ] || optimise=(--optflags=-O2)
  CFLAGS=$flags CXXFLAGS=$flags ./configure --prefix="$PREFIX" --target-os=mingw32 \
    --arch="${HOST%%-*}" --cross-prefix="$HOST-" --cc="$CC" --cxx="$CXX" "${optimise[@]}" \
    --disable-everything --disable-autodetect --disable-network \
    --disable-programs --disable-doc --disable-debug --disable-avdevice --disable-avfilter \
    --disable-postproc --enable-w32threads "$@"
  make -j "$JOBS" install-libs install-headers
}

# Keeps licence texts for `./dev dist`.
licence() {
  mkdir -p "$PREFIX/licences"
  cp "$@" "$PREFIX/licences/"
}

sources=""
# shellcheck source=/dev/null
source "$1"
cd "./${sources%% *}"
build
