#!/bin/sh
# install_test.sh SOURCE BUILD VERSION: installs the build into an empty
# DESTDIR, runs the installed program, uninstalls and finds nothing left; then
# installs beside a sysop's own files and finds them kept.
set -u
src=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RINGBAK_INSTALL_RECORD="$work/record"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
run() { DESTDIR=$1 sh "$src/scripts/install" "$2" "$build" "$3" >"$work/out" 2>&1 || {
  cat "$work/out"; fail "$2 into $1$3"; }; }

d=$work/empty
mkdir "$d"
run "$d" install /usr/local
for f in bin/ringbak share/man/man1/ringbak.1 share/doc/ringbak/README.md \
         share/doc/ringbak/examples/bbs/RINGBAK.CNF share/doc/ringbak/examples/bbs/NODE1/DOOR.SYS; do
  [ -f "$d/usr/local/$f" ] || fail "$f not installed"
done
out=$("$d/usr/local/bin/ringbak" --version) || fail "--version exit status $?"
[ "$out" = "ringbak $version" ] || fail "--version says '$out'"
"$d/usr/local/bin/ringbak" --help >"$work/help" || fail "--help exit status $?"
head -1 "$work/help" | grep -q '^usage: ringbak ' || fail "--help: $(head -1 "$work/help")"
run "$d" uninstall /usr/local
left=$(find "$d" -mindepth 1)
[ -z "$left" ] || fail "left after uninstall: $left"
[ ! -e "$RINGBAK_INSTALL_RECORD" ] || fail "record kept after everything was taken away"

# Folders that were there before, and what the sysop keeps in them, stay.
d=$work/used
mkdir -p "$d/opt/bbs/bin" "$d/opt/bbs/share/man/man1"
echo mine >"$d/opt/bbs/bin/tool"
run "$d" install /opt/bbs
run "$d" install /opt/bbs
echo notes >"$d/opt/bbs/share/doc/ringbak/NOTES"
run "$d" uninstall /opt/bbs
left=$(cd "$d/opt/bbs" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./bin ./bin/tool ./share ./share/doc ./share/doc/ringbak ./share/doc/ringbak/NOTES \
./share/man ./share/man/man1 " ] || fail "after uninstall beside other files: $left"

# Nothing installed there: a message, and nothing touched.
DESTDIR=$d sh "$src/scripts/install" uninstall "$build" /opt/bbs >"$work/out" 2>&1 &&
  fail "uninstalling what is not installed succeeded"
grep -q 'nothing recorded as installed' "$work/out" || fail "no message: $(cat "$work/out")"
[ -f "$d/opt/bbs/bin/tool" ] || fail "the sysop's file went"
exit $failed
