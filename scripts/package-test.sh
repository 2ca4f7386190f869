#!/usr/bin/env bash
# Builds the Debian package in build/release, unpacks it into a temporary root and runs the
# zorv in it: the installed paths must find the plugin and the kits library on their own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
rm -f build/release/zorv_*.deb
(cd build/release && cpack -G DEB >cpack.log 2>&1) || { cat build/release/cpack.log >&2; exit 1; }
package=$(ls build/release/zorv_*.deb)

# Debian's checks: no errors. The warnings left are cpack's ldconfig calls in postinst and
# postrm (it adds them for any library one folder below /usr/lib; ours are private to
# /usr/lib/zorv, so the calls are harmless).
lintian --fail-on error "$package" >build/release/lintian.log 2>&1 ||
  { cat build/release/lintian.log >&2; echo "package-test: lintian found errors in $package" >&2; exit 1; }
grep -v 'running with root privileges' build/release/lintian.log || true

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$package" "$root"
for file in usr/bin/zorv usr/bin/zorv-import usr/share/man/man1/zorv.1.gz \
            usr/share/man/man1/zorv-import.1.gz usr/share/doc/zorv/copyright \
            usr/share/doc/zorv/changelog.gz usr/share/bash-completion/completions/zorv \
            usr/share/zsh/vendor-completions/_zorv usr/share/fish/vendor_completions.d/zorv.fish; do
  [ -e "$root/$file" ] || { echo "package-test: $file is not in $package" >&2; exit 1; }
done

# Nothing from the build tree: a library found there would hide a broken installed path.
export LD_LIBRARY_PATH=
zorv="$root/usr/bin/zorv"
"$zorv" --version
"$zorv" info | grep -qx "plugin: $(realpath "$root")/usr/lib/zorv/libzorv_msac-sr1.so" ||
  { echo "package-test: the packaged zorv did not load the packaged plugin" >&2; exit 1; }
"$zorv" demo --out "$root/demo" >"$root/demo.log" 2>&1 || { cat "$root/demo.log" >&2; exit 1; }
[ -s "$root/demo/contact-sheet.png" ] || { echo "package-test: the demo made no contact sheet" >&2; exit 1; }

# The bash completion, as bash-completion loads it: what a tab after these words offers.
bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  check() {
    local line=$1 wanted=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    _zorv
    [ "${COMPREPLY[*]}" = "$wanted" ] ||
      { echo "package-test: completion of \"$line\": \"${COMPREPLY[*]}\", not \"$wanted\"" >&2; exit 1; }
  }
  check "zorv ge" get
  check "zorv get --f" --force
  check "zorv --speed 1" "19200 115200"
  check "zorv help th" thumbs
  check "zorv list --j" --json
  check "zorv ver" verify
' _ "$root/usr/share/bash-completion/completions/zorv"
echo "package-test: $package works from $root"
