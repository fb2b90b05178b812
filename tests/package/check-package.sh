#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian source and binary packages from a copy of the sources and checks them as
# Debian and a user's machine would see them: lintian, what each package holds, what it
# depends on, the debug symbols kept apart, and the unpacked command line restoring on its own.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project(Restore_Vok VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
debversion=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[ "${debversion%-*}" = "$version" ] || fail "debian/changelog is at $debversion, the project at $version"
arch=$(dpkg --print-architecture)

# dpkg-buildpackage writes beside the source tree: build a copy, so the checkout stays as it is.
tree=$work/restore-vok-$version
mkdir "$tree"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(cd "$source" && git ls-files -z --cached --others --exclude-standard)
  for f in "${files[@]}"; do
    if [ -e "$source/$f" ]; then (cd "$source" && cp -a --parents "$f" "$tree"); fi
  done
else
  tar -C "$source" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$tree" -xf -
fi
tar -C "$work" --exclude="restore-vok-$version/debian" -cJf "$work/restore-vok_$version.orig.tar.xz" \
  "restore-vok-$version"

# The suite has run already: the package build skips it.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
(cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
  dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "dpkg-buildpackage"; }
# The package's build is where CI's run sees g++ on the programs and the module: warnings stay
# warnings for a distribution's build, but none may stand here.
if grep -E '^[^ ]+\.(c|cpp|h):[0-9]+:[0-9]+: warning:' "$work/build.log"; then fail "g++ warns on the lines above"; fi
deb() { echo "$work/${1}_${debversion}_$arch.deb"; }
changes=$work/restore-vok_${debversion}_$arch.changes

# Every tag lintian knows, down to pedantic and experimental ones, fails the test; only the
# overrides in debian/ with their reasons may stand, and they show as O: lines.
lintian --pedantic --display-info --display-experimental --show-overrides --fail-on none "$changes" \
  >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian did not run"; }
if grep -E '^[EWIPX]: ' "$work/lintian.txt"; then fail "lintian has the complaints above"; fi
for who in 'restore-vok source' restore-vok restore-vok-cli; do
  grep -q "^O: $who: " "$work/lintian.txt" || fail "lintian did not check $who: $(cat "$work/lintian.txt")"
done

# What each package holds: files and links, not folders.
holds() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | grep -v '/$' | sort; }
diff -u - <(holds restore-vok-cli) <<'EOF' || fail "restore-vok-cli holds other files"
./usr/bin/vok-restore
./usr/lib/restore-vok/libdunzip32.so
./usr/share/bash-completion/completions/vok-restore
./usr/share/doc/restore-vok-cli/README.md.gz
./usr/share/doc/restore-vok-cli/changelog.Debian.gz
./usr/share/doc/restore-vok-cli/copyright
./usr/share/fish/vendor_completions.d/vok-restore.fish
./usr/share/lintian/overrides/restore-vok-cli
./usr/share/man/man1/vok-restore.1.gz
./usr/share/zsh/vendor-completions/_vok-restore
EOF
diff -u - <(holds restore-vok) <<'EOF' || fail "restore-vok holds other files"
./usr/bin/Restore_Vok
./usr/share/applications/Restore_Vok-saved.desktop
./usr/share/applications/Restore_Vok.desktop
./usr/share/doc/restore-vok/README.md.gz
./usr/share/doc/restore-vok/changelog.Debian.gz
./usr/share/doc/restore-vok/copyright
./usr/share/icons/hicolor/128x128/apps/restore-vok.png
./usr/share/icons/hicolor/16x16/apps/restore-vok.png
./usr/share/icons/hicolor/256x256/apps/restore-vok.png
./usr/share/icons/hicolor/32x32/apps/restore-vok.png
./usr/share/icons/hicolor/48x48/apps/restore-vok.png
./usr/share/icons/hicolor/64x64/apps/restore-vok.png
./usr/share/icons/hicolor/scalable/apps/restore-vok.svg
./usr/share/lintian/overrides/restore-vok
./usr/share/man/man1/Restore_Vok.1.gz
EOF

# A server or a script installs the command line without Qt; the window needs the very same
# build of the command line's module.
cli_depends=$(dpkg-deb -f "$(deb restore-vok-cli)" Depends)
[[ $cli_depends != *qt* ]] || fail "restore-vok-cli pulls in Qt: $cli_depends"
# The module's codecs are its own dependencies: loaded at run time, it is seen only in its private folder.
for d in libdeflate0 libisal2 libbz2-1.0 liblzma5 libzstd1 libsqlite3-0 libc6; do
  [[ $cli_depends == *"$d"* ]] || fail "restore-vok-cli Depends lacks $d: $cli_depends"
done
window_depends=$(dpkg-deb -f "$(deb restore-vok)" Depends)
[[ $window_depends == *"restore-vok-cli (= $debversion)"* && $window_depends == *libqt6widgets6* ]] ||
  fail "restore-vok Depends: $window_depends"
size=$(dpkg-deb -f "$(deb restore-vok-cli)" Installed-Size)
[ "$size" -lt 1536 ] || fail "restore-vok-cli takes $size KiB installed"

dpkg-deb -x "$(deb restore-vok-cli)" "$work/cli"
dpkg-deb -x "$(deb restore-vok-cli)" "$work/all"
dpkg-deb -x "$(deb restore-vok)" "$work/all"

# Stripped programs; their symbols are in the -dbgsym packages, found by build ID.
for package in restore-vok-cli restore-vok; do
  dbgsym=$work/${package}-dbgsym_${debversion}_$arch.deb
  [ -f "$dbgsym" ] || fail "no $(basename "$dbgsym")"
  dpkg-deb -c "$dbgsym" | awk '{print $6}' >"$work/$package.debug"
done
for elf in usr/bin/vok-restore:restore-vok-cli usr/lib/restore-vok/libdunzip32.so:restore-vok-cli \
           usr/bin/Restore_Vok:restore-vok; do
  path=$work/all/${elf%%:*}
  ! readelf -S "$path" | grep -q '\.debug_info' || fail "${elf%%:*} keeps its debug information"
  id=$(readelf -n "$path" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  grep -qxF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$work/${elf##*:}.debug" ||
    fail "no debug symbols for ${elf%%:*} (build ID $id) in ${elf##*:}-dbgsym"
done

# The window's entry, with its action for the saved copies, and the saved copies' own entry.
for desktop in "$work"/all/usr/share/applications/Restore_Vok{,-saved}.desktop; do
  desktop-file-validate "$desktop" || fail "desktop entry $(basename "$desktop")"
  for exec_name in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | sort -u); do
    [ -x "$work/all/usr/bin/$exec_name" ] || fail "$(basename "$desktop") starts $exec_name, which is not installed"
  done
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$work/all/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
done
grep -qx 'Exec=Restore_Vok --saved' "$work/all/usr/share/applications/Restore_Vok.desktop" ||
  fail "the desktop entry has no action for the saved copies"

# The version in the form GNU programs use, with the licence.
version_text=$("$work/cli/usr/bin/vok-restore" --version)
[ "$(head -n1 <<<"$version_text")" = "vok-restore (Restore_Vok) $version" ] || fail "--version said: $version_text"
[[ $version_text == *"License MIT"* ]] && head -n1 "$source/LICENSE" | grep -q '^MIT License' ||
  fail "--version and LICENSE disagree: $version_text"

# The documents a user looks for: the README as it stands in the sources, the changelog, and the
# licence in the copyright file.
for package in restore-vok-cli restore-vok; do
  doc=$work/all/usr/share/doc/$package
  cmp -s <(zcat "$doc/README.md.gz") "$source/README.md" || fail "$package's README is not the sources' README.md"
  zcat "$doc/changelog.Debian.gz" | grep -qF "restore-vok ($debversion)" || fail "$package's changelog lacks $debversion"
  grep -q '^License: Expat' "$doc/copyright" && grep -qF 'Permission is hereby granted' "$doc/copyright" ||
    fail "$package's copyright lacks the licence"
done

# The completion scripts the package installs are the ones the program writes, and they load.
cli=$work/cli/usr/bin/vok-restore
for row in bash:bash-completion/completions/vok-restore zsh:zsh/vendor-completions/_vok-restore \
           fish:fish/vendor_completions.d/vok-restore.fish; do
  shell=${row%%:*}
  installed=$work/cli/usr/share/${row#*:}
  cmp -s "$installed" <("$cli" --completion "$shell") || fail "the installed $shell completion is not the program's"
done
bash -c "source '$work/cli/usr/share/bash-completion/completions/vok-restore' && complete -p vok-restore" |
  grep -q '_vok_restore' || fail "the bash completion does not register for vok-restore"
zsh -n "$work/cli/usr/share/zsh/vendor-completions/_vok-restore" || fail "the zsh completion does not parse"
fish --no-execute "$work/cli/usr/share/fish/vendor_completions.d/vok-restore.fish" || fail "the fish completion does not parse"

# The command line alone restores, finding its module from its own place, wherever the tree lies.
# A new user's machine: no aliases file, so the built-in aliases and a fresh preferences table.
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/share"
unset VOK_ALIASES
archive="$source/tests/data/made-by-tools/all.7zip.zip"
(cd "$work" && "$work/cli/usr/bin/vok-restore" --archive "$archive" -d >"$work/restore.log") ||
  fail "the unpacked vok-restore did not restore: $(cat "$work/restore.log")"
[ "$(cat "$XDG_DATA_HOME/vok/UserData/Hello.txt")" = "Hello World" ] || fail "restored content"
[ -s "$XDG_DATA_HOME/vok/LocalData/LocalPrefs.DB" ] || fail "no preferences table made"

# Each manual page sends the reader only to pages that are installed.
for page in "$work"/all/usr/share/man/man1/*.1.gz; do
  zcat "$page" | sed -n '/^\.SH SEE ALSO/,/^\.SH/s/^\.BR \([^ ]*\) (\([0-9]\)).*/\1 \2/p' | sed 's/\\-/-/g' |
    while read -r name section; do
      [ -f "$work/all/usr/share/man/man$section/$name.$section.gz" ] ||
        fail "$(basename "$page") refers to $name($section), which no package installs"
    done
done

# The manual says what --help says: every option line and the exit codes.
man=$(zcat "$work/all/usr/share/man/man1/vok-restore.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BRI]//g' -e 's/^\.[A-Z]* *//' |
      tr -s ' \n' '  ')
help=$("$work/cli/usr/bin/vok-restore" --help)
while IFS= read -r line; do
  # Drop the option names that lead the line; what is left is the description.
  read -r -a words <<<"$line"
  while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[-/] || ${words[0]} == FILE ]]; do words=("${words[@]:1}"); done
  text="${words[*]:-}"
  [ -z "$text" ] && continue
  [[ $text == Usage:* ]] && continue
  [[ $man == *"$text"* ]] || fail "the manual lacks: $text"
done <<<"$help"
echo "package check passed: $(cd "$work" && ls ./*.deb | tr '\n' ' ')"
