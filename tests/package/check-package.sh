#!/usr/bin/env bash
# Builds the .deb from a finished build tree and checks it as a user's machine would see it:
# its contents, its dependencies, the programs running from the unpacked files alone.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/restore-vok_*.deb)

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/bin/vok-restore ./usr/lib/restore-vok/libdunzip32.so ./usr/share/applications/Restore_Vok.desktop \
         ./usr/share/icons/hicolor/scalable/apps/restore-vok.svg ./usr/share/icons/hicolor/48x48/apps/restore-vok.png \
         ./usr/share/man/man1/vok-restore.1.gz; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
if [ -x "$build/bin/Restore_Vok" ]; then
  grep -qxF ./usr/bin/Restore_Vok "$work/contents" || fail "Restore_Vok is not in the package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
# The module's codecs are its own dependencies: dlopened, it is seen only through the private folder.
for d in libdeflate0 libisal2 libbz2-1.0 liblzma5 libzstd1 libsqlite3-0 libc6; do
  [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/Restore_Vok.desktop" || fail "desktop entry"

# The unpacked program finds its module from its own place, wherever the tree lies.
version=$("$work/root/usr/bin/vok-restore" --version)
[ "$version" = "vok-restore $(sed -n 's/^project(Restore_Vok VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] ||
  fail "--version said: $version"
# A new user's machine: no aliases file, so the built-in ones and a fresh preferences table.
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/share"
unset VOK_ALIASES
archive="$source/tests/data/made-by-tools/all.7zip.zip"
(cd "$work" && "$work/root/usr/bin/vok-restore" --archive "$archive" -d >"$work/restore.log") ||
  fail "the unpacked vok-restore did not restore: $(cat "$work/restore.log")"
[ "$(cat "$XDG_DATA_HOME/vok/UserData/Hello.txt")" = "Hello World" ] || fail "restored content"
[ -s "$XDG_DATA_HOME/vok/LocalData/LocalPrefs.DB" ] || fail "no preferences table made"

# The manual says what --help says: every option line and the exit codes.
man=$(zcat "$work/root/usr/share/man/man1/vok-restore.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BRI]//g' -e 's/^\.[A-Z]* *//' | tr -s ' \n' '  ')
help=$("$work/root/usr/bin/vok-restore" --help)
while IFS= read -r line; do
  # Drop the option names that lead the line; what is left is the description.
  read -r -a words <<<"$line"
  while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[-/] || ${words[0]} == FILE ]]; do words=("${words[@]:1}"); done
  text="${words[*]:-}"
  [ -z "$text" ] && continue
  [[ $text == Usage:* ]] && continue
  [[ $man == *"$text"* ]] || fail "the manual lacks: $text"
done <<<"$help"
echo "package check passed: $(basename "$deb"), $(wc -l <"$work/contents") entries"
