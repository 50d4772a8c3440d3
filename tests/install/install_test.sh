#!/bin/sh
# install_test.sh SOURCE BUILD VERSION: runs the door as make run does (on a
# terminal of tmux's) and finds its run log in the build's copy of the example
# BBS, not in the tree; installs the build into an empty DESTDIR, finds the
# example BBS's own files there and no run log, runs the installed program,
# uninstalls and finds nothing left; then installs beside a sysop's own files
# and finds them kept.
set -u
src=$1 build=$2 version=$3
work=$(mktemp -d)
sock=$work/tmux
trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
export RINGBAK_INSTALL_RECORD="$work/record"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
run() { DESTDIR=$1 sh "$src/scripts/install" "$2" "$build" "$3" >"$work/out" 2>&1 || {
  cat "$work/out"; fail "$2 into $1$3"; }; }
# Waits up to 30 s for `test` to hold.
await() {
  i=0
  while ! eval "$1"; do
    i=$((i + 1))
    [ $i -le 1500 ] || return 1
    sleep 0.02
  done
}

# make run: the callback declined at the console, in a fresh copy of the
# example BBS whose run log stays there. The door's closing pause (three
# seconds) goes on while the installs below are tried; what it left is looked
# at in the end.
copy=$build/examples/bbs
tree_log=$(cksum "$src/examples/bbs/RINGBAK.LOG" 2>/dev/null || echo none)
mkdir -p "$copy" && echo old >"$copy/LEFT.OVER"
asked=no
if ! command -v tmux >/dev/null; then
  fail "no tmux (scripts/setup test installs it)"
else
  tmux -S "$sock" -f /dev/null new-session -d -x 80 -y 25 -s run \
    "sh '$src/scripts/examples' run '$build' --drive C=. RINGBAK.CNF >'$work/run.out' 2>&1; touch '$work/ran'"
  if await 'tmux -S "$sock" capture-pane -p -t run 2>/dev/null | grep -q "(Y/n)"'; then
    tmux -S "$sock" send-keys -t run n Enter
    asked=yes
  else
    fail "make run's door never asked: $(tmux -S "$sock" capture-pane -p -t run 2>&1; cat "$work/run.out")"
  fi
fi
make_run_ended() {
  [ $asked = yes ] || return
  await '[ -e "$work/ran" ]' || fail "make run's door did not end: $(tmux -S "$sock" capture-pane -p -t run)"
  grep -q '^exit status 0$' "$work/run.out" 2>/dev/null || fail "make run: $(cat "$work/run.out" 2>&1)"
  grep -q 'end outcome=declined ' "$copy/RINGBAK.LOG" 2>/dev/null ||
    fail "no run log in $copy: $(ls -A "$copy" 2>&1)"
  [ ! -e "$copy/LEFT.OVER" ] || fail "the copy was not made afresh"
  [ "$(cksum "$src/examples/bbs/RINGBAK.LOG" 2>/dev/null || echo none)" = "$tree_log" ] ||
    fail "make run wrote the run log into the tree's examples/bbs"
}

for target in run demo; do
  make -s -n -C "$src" BUILD="$build" $target 2>/dev/null | grep -q "scripts/examples run $build " ||
    fail "make $target does not run the door in a copy of the example BBS"
done

d=$work/empty
mkdir "$d"
run "$d" install /usr/local
for f in bin/ringbak share/man/man1/ringbak.1 share/doc/ringbak/README.md \
         share/doc/ringbak/examples/bbs/RINGBAK.CNF share/doc/ringbak/examples/bbs/NODE1/DOOR.SYS; do
  [ -f "$d/usr/local/$f" ] || fail "$f not installed"
done
# The example BBS as the tree has it, and nothing a run left.
examples=$(cd "$d/usr/local/share/doc/ringbak/examples/bbs" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$examples" = "$(sh "$src/scripts/examples" list | LC_ALL=C sort)" ] ||
  fail "the example files installed: $examples"
logs=$(find "$d" -name RINGBAK.LOG)
[ -z "$logs" ] || fail "a run log installed: $logs"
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

# A tree without git: the example files are what is there, less a run log.
t=$work/tree
mkdir -p "$t/scripts" "$t/examples"
cp "$src/scripts/examples" "$t/scripts/" && cp -R "$src/examples/bbs" "$t/examples/"
echo "a run" >"$t/examples/bbs/RINGBAK.LOG"
listed=$(sh "$t/scripts/examples" list)
case $listed in *RINGBAK.LOG*) fail "a tree without git lists its run log: $listed" ;; esac
printf '%s\n' "$listed" | grep -qx 'NODE1/DOOR.SYS' || fail "a tree without git lists: $listed"

# Nothing installed there: a message, and nothing touched.
DESTDIR=$d sh "$src/scripts/install" uninstall "$build" /opt/bbs >"$work/out" 2>&1 &&
  fail "uninstalling what is not installed succeeded"
grep -q 'nothing recorded as installed' "$work/out" || fail "no message: $(cat "$work/out")"
[ -f "$d/opt/bbs/bin/tool" ] || fail "the sysop's file went"

make_run_ended
exit $failed
