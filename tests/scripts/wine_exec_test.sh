#!/usr/bin/env bash
# scripts/wine-exec as CTest and the scripts use it: it passes the program's output and exit
# status through, counts a GoogleTest run that ended with status 0 before its summary as failed,
# returns within a few seconds of the program's end although a child of the program still
# holds the output it inherited (here ping, which runs for 40 s), and starts a program again
# only when Wine could not start it.
#
# wine_exec_test.sh WINE-EXEC, on the screen that scripts/test prepared.
set -uo pipefail
wine_exec=$1
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# case NAME STATUS TEXT COMMAND...: runs COMMAND through wine-exec and expects its exit status
# and a line of its output (stdout and stderr together) that contains TEXT.
check() {
    local name=$1 expected_status=$2 text=$3
    shift 3
    local out status
    out=$("$wine_exec" "$@" 2>&1)
    status=$?
    [ "$status" -eq "$expected_status" ] ||
        fail "$name: exit status $status, expected $expected_status; output: $out"
    grep -qF -- "$text" <<<"$out" || fail "$name: no line with '$text' in: $out"
}

check "the program's status" 7 "the program speaks" cmd /c "echo the program speaks & exit 7"
check "a test that reached its summary" 0 "[  PASSED  ]" \
    cmd /c "echo [  PASSED  ] 1 test." --gtest_filter=Some.Test
check "a test that ended before its summary" 1 "before GoogleTest's summary" \
    cmd /c "echo [ RUN      ] Some.Test" --gtest_filter=Some.Test

# A child that outlives the program and holds its output.
started=$(date +%s%N)
out=$("$wine_exec" cmd /c "start /b ping -n 40 127.0.0.1 & echo the parent has ended" 2>&1)
status=$?
took_ms=$((($(date +%s%N) - started) / 1000000))
echo "a program whose child holds its output: wine-exec returned after $took_ms ms"
[ "$status" -eq 0 ] || fail "a child holding the output: exit status $status; output: $out"
[ "$took_ms" -lt 10000 ] || fail "a child holding the output: wine-exec took $took_ms ms"
grep -qF "the parent has ended" <<<"$out" || fail "the parent's output is missing: $out"
holder=$(sed -n 's/^wine-exec: .* still open in process \([0-9]*\): .*ping\.exe.*/\1/p' <<<"$out")
[ -n "$holder" ] || fail "wine-exec does not name ping as holding the output: $out"
# The child has served its purpose.
[ -z "$holder" ] || kill "$holder" 2>/dev/null

# A program that Wine could not start (its start program's message, not a line of the program's)
# is started again, twice at most; a program that ran is never run again, whatever it printed.
launches=$(mktemp)
tally="echo launched>>$(printf 'Z:%s' "$launches" | tr '/' '\\')"
refused="echo Application could not be started, or no application associated with the specified file.& echo ShellExecuteEx failed: Internal error.& exit 1"
out=$("$wine_exec" cmd /c "$tally& $refused" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "a program Wine could not start: exit status $status; output: $out"
[ "$(grep -c launched "$launches")" -eq 3 ] ||
    fail "a program Wine could not start was launched $(grep -c launched "$launches") times, not 3"
[ "$(grep -c 'starting it once more' <<<"$out")" -eq 2 ] ||
    fail "the relaunches are not said: $out"
: >"$launches"
out=$("$wine_exec" cmd /c "$tally& echo [==========] Running 1 test.& $refused" 2>&1)
[ "$(grep -c launched "$launches")" -eq 1 ] ||
    fail "a program that ran was launched $(grep -c launched "$launches") times"
rm -f "$launches"

[ "$failures" -eq 0 ] || exit 1
echo "passed"
