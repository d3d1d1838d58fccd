#!/usr/bin/env bash
# The 32-bit Windows build, as far as it goes: the public header, with the offset and size
# assertions it makes on 32-bit targets, compiles for i686-w64-mingw32 as C and as C++, and the
# dependencies' prefix that scripts/install-windows-deps.sh makes links into a Windows program
# that runs under wine.
# Usage: scripts/check-windows.sh    (after scripts/install-windows-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
host=i686-w64-mingw32
prefix=${SONDREL_WIN32_DEPS:-$HOME/.cache/sondrel/win32-deps}
work=$(mktemp -d "${TMPDIR:-/tmp}/sondrel-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== the public header for $host"
header_check() {
  "$@" -Wall -Wextra -Wpedantic -Werror -fsyntax-only -Iinclude - <<<'#include <sondrel/sondrel.h>'
}
header_check $host-gcc-posix -x c -std=c11
header_check $host-g++-posix -x c++ -std=c++20
written=$(grep -c 'SONDREL_STATIC_ASSERT(' include/sondrel/sondrel.h)
compiled=$($host-gcc-posix -x c -std=c11 -E -Iinclude - <<<'#include <sondrel/sondrel.h>' |
  grep -c '_Static_assert(' || true)
echo "$compiled of $written layout assertions compiled"
[ "$compiled" = "$written" ] || { echo "the 32-bit layout assertions were not compiled" >&2; exit 1; }

echo "== the dependencies' prefix, linked into a program run under wine"
cat >"$work/deps.cc" <<'EOF'
#include <lmdb.h>
#include <openssl/evp.h>
#include <tinyxml.h>
#include <zlib.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>

int main() {
  boost::asio::io_context io;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest("abc", 3, digest, &length, EVP_md5(), nullptr);
  TiXmlDocument document;
  document.Parse("<settings><port>7081</port></settings>");
  const char* port = document.RootElement()->FirstChildElement("port")->GetText();
  std::printf("md5 %02x%02x zlib %s lmdb %s port %s\n", digest[0], digest[1], zlibVersion(),
              mdb_version(nullptr, nullptr, nullptr), port);
  return 0;
}
EOF
$host-g++-posix -std=c++20 -O2 -I"$prefix/include" -I"$prefix/header-only" "$work/deps.cc" \
  -o "$work/deps.exe" -L"$prefix/lib" -llmdb -ltinyxml -lssl -lcrypto -lz -lws2_32 -lmswsock \
  -lbcrypt -lcrypt32 -static -static-libgcc -static-libstdc++
wineserver -p 2>/dev/null || true
output=$(WINEDEBUG=-all wine "$work/deps.exe" | tr -d '\r')
echo "$output"
[[ "$output" == "md5 9001 zlib "*" port 7081" ]] || { echo "the program did not run" >&2; exit 1; }
echo "check-windows: the header and the dependencies work for $host"
