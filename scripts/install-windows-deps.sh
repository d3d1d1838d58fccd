#!/usr/bin/env bash
# The cross toolchain and the dependencies of the 32-bit Windows build (i686-w64-mingw32):
#  - Debian's packages: mingw-w64 for i686 with posix threads, wine with wine32 (the tests run
#    under it), zlib for mingw, and dpkg-dev for apt-get source;
#  - OpenSSL, TinyXML and LMDB built from Debian's own source packages (deb-src entries for the
#    machine's suites are added when missing), static, into a prefix outside the clone, each
#    rebuilt only when its version changes;
#  - GoogleTest and GoogleMock from the sources Debian's googletest package installs;
#  - Boost, CLI11 and nlohmann-json, which are header-only here, reach the cross compiler through
#    a folder of links of their own (never /usr/include itself, whose C library headers are
#    Linux's).
# The prefix is $SONDREL_WIN32_DEPS, or ~/.cache/sondrel/win32-deps; cmake/i686-w64-mingw32.cmake
# reads the same variable.
# Usage: scripts/install-windows-deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
prefix=${SONDREL_WIN32_DEPS:-$HOME/.cache/sondrel/win32-deps}
host=i686-w64-mingw32
jobs=$(nproc)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          libz-mingw-w64-dev wine wine32:i386 dpkg-dev googletest)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # The machine's own Debian suites, for apt-get source.
  for list in /etc/apt/sources.list.d/debian.sources; do
    [ -f "$list" ] && sed 's/^Types: deb$/Types: deb-src/' "$list" |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/sondrel-deb-src.sources >/dev/null
  done
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}"

mkdir -p "$prefix/src" "$prefix/lib" "$prefix/include"

# built <name> <version>: whether this version of name is in the prefix already.
built() { [ "$(cat "$prefix/$1.version" 2>/dev/null)" = "$2" ]; }
mark() { echo "$2" >"$prefix/$1.version"; }
# The versions of a source package the suites list, newest first.
versions_of() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -Vr | uniq; }

# fetch <source package>: the newest version whose source can be fetched, unpacked with Debian's
# patches into $prefix/src/<package>-<version> (kept for the next run); prints that version.
fetch() {
  local package=$1 version
  for version in $(versions_of "$package"); do
    local folder="$prefix/src/$package-$version"
    if [ -d "$folder" ]; then
      echo "$version"
      return
    fi
    local scratch="$prefix/src/fetch-$package"
    rm -rf "$scratch" && mkdir -p "$scratch"
    if (cd "$scratch" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      mv "$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$folder"
      rm -rf "$scratch"
      echo "$version"
      return
    fi
    rm -rf "$scratch"
  done
  echo "cannot fetch the source of $package" >&2
  return 1
}

openssl_version=$(fetch openssl)
if ! built openssl "$openssl_version"; then
  echo "== OpenSSL $openssl_version for $host"
  folder="$prefix/src/openssl-$openssl_version"
  (cd "$folder" &&
    ./Configure mingw no-shared no-asm no-tests no-dso no-engine \
      --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib >/dev/null &&
    make -s -j"$jobs" build_libs >/dev/null && make -s install_dev >/dev/null)
  mark openssl "$openssl_version"
fi

tinyxml_version=$(fetch tinyxml)
if ! built tinyxml "$tinyxml_version"; then
  echo "== TinyXML $tinyxml_version for $host"
  folder="$prefix/src/tinyxml-$tinyxml_version"
  (cd "$folder" &&
    for unit in tinyxml tinystr tinyxmlerror tinyxmlparser; do
      $host-g++-posix -O2 -DTIXML_USE_STL -c "$unit.cpp" -o "$unit.o"
    done &&
    $host-ar rcs "$prefix/lib/libtinyxml.a" tinyxml.o tinystr.o tinyxmlerror.o tinyxmlparser.o &&
    cp tinyxml.h tinystr.h "$prefix/include/")
  mark tinyxml "$tinyxml_version"
fi

lmdb_version=$(fetch lmdb)
if ! built lmdb "$lmdb_version"; then
  echo "== LMDB $lmdb_version for $host"
  folder="$prefix/src/lmdb-$lmdb_version"
  (cd "$folder/libraries/liblmdb" &&
    $host-gcc-posix -O2 -w -c mdb.c -o mdb.o && $host-gcc-posix -O2 -w -c midl.c -o midl.o &&
    $host-ar rcs "$prefix/lib/liblmdb.a" mdb.o midl.o && cp lmdb.h "$prefix/include/")
  mark lmdb "$lmdb_version"
fi

googletest_version=$(dpkg-query -W -f '${Version}' googletest)
if ! built googletest "$googletest_version"; then
  echo "== GoogleTest $googletest_version for $host"
  rm -rf "$prefix/src/googletest-build"
  cmake -S /usr/src/googletest -B "$prefix/src/googletest-build" -G Ninja \
        --toolchain "$source/cmake/i686-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$prefix/src/googletest-build" >/dev/null
  cmake --install "$prefix/src/googletest-build" >/dev/null
  mark googletest "$googletest_version"
fi

echo "== the header-only libraries for $host"
headers="$prefix/header-only"
rm -rf "$headers" && mkdir -p "$headers"
ln -s /usr/include/boost "$headers/boost"
ln -s /usr/include/CLI "$headers/CLI"
ln -s /usr/include/nlohmann "$headers/nlohmann"
echo "the dependencies for $host are in $prefix"
