#!/usr/bin/env bash
# scripts/lib/retries.sh, which decides what scripts/test runs once more, on CTest's logs of a
# made-up run: a test is retried only when its own output shows Wine's server crashing or its
# screen's wineserver has gone, and never when a watchdog ended it.
#
# retries_test.sh RETRIES-SH
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A test's block in CTest's LastTest.log.
block() {
    printf '%s/9 Testing: %s\n%s/9 Test: %s\nCommand: "wine-exec" "x.exe"\nOutput:\n' "$1" "$2" "$1" "$2"
    printf -- '----------------------------------------------------------\n%s\n<end of output>\n' "$3"
    printf 'Test time =   1.00 sec\n----------------------------------------------------------\n'
    printf 'Test Failed.\n"%s" end time: Dec 24 14:46 UTC\n' "$2"
}
param='x86_64.Shipped/VersionResource.Names/Velmiro_ax  # GetParam() = 8-byte object <64-F5 50-00>'
{
    block 1 x86_64.A.CrashMessage $'[ RUN      ] A.CrashMessage\nwineserver crashed, please enable coredumps (ulimit -c unlimited) and restart.'
    block 2 x86_64.B.HungOnADeadScreen $'HANG: test B.HungOnADeadScreen did not finish within 60 s (the default bound); ending the program with exit code 124\nHANG: thread 12 (runs the test): ntdll.dll+0xebe4'
    block 3 x86_64.C.Assertion $'tests/c.cpp:12: Failure\n[  FAILED  ] C.Assertion (3 ms)'
    block 4 i686.D.OnADeadScreen $'[ RUN      ] D.OnADeadScreen'
    block 5 x86_64.E.EndedBeforeItsSummary $'[ RUN      ] E.EndedBeforeItsSummary\nwine-exec: the program ended with status 0 before GoogleTest\'s summary; counted as failed'
    block 7 native.G.Native $'native.cpp:3: Failure'
    block 8 "$param" $'[ RUN      ] Shipped/VersionResource.Names/Velmiro_ax'
    block 9 x86_64.H.HungOnALiveScreen $'HANG: "a step" did not finish within 20 s, in test H.HungOnALiveScreen; ending the program with exit code 124'
} >"$work/LastTest.log"
# F did not run (its screen's runtime checks failed); the native test has no screen.
printf '%s\n' 1:x86_64.A.CrashMessage 2:x86_64.B.HungOnADeadScreen 3:x86_64.C.Assertion \
    4:i686.D.OnADeadScreen 5:x86_64.E.EndedBeforeItsSummary 6:i686.F.NotRun 7:native.G.Native \
    "8:$param" 9:x86_64.H.HungOnALiveScreen >"$work/failed"
printf '%s\t%s\n' x86_64.A.CrashMessage default x86_64.B.HungOnADeadScreen large \
    x86_64.C.Assertion default i686.D.OnADeadScreen large x86_64.E.EndedBeforeItsSummary default \
    i686.F.NotRun large "$param" large x86_64.H.HungOnALiveScreen machine >"$work/screens"
printf 'large\tthe wineserver of the large screen (pid 42) has gone\n' >"$work/dead"

expected=$(printf '%s\n' \
    $'retry\t1\tx86_64.A.CrashMessage\tits output shows Wine\'s server crashing' \
    $'keep\t2\tx86_64.B.HungOnADeadScreen' \
    $'keep\t3\tx86_64.C.Assertion' \
    $'retry\t4\ti686.D.OnADeadScreen\tthe wineserver of the large screen (pid 42) has gone' \
    $'keep\t5\tx86_64.E.EndedBeforeItsSummary' \
    $'retry\t6\ti686.F.NotRun\tthe wineserver of the large screen (pid 42) has gone' \
    $'keep\t7\tnative.G.Native' \
    "retry	8	$param	the wineserver of the large screen (pid 42) has gone" \
    $'keep\t9\tx86_64.H.HungOnALiveScreen')
got=$(choose_retries "$work/failed" "$work/LastTest.log" "$work/screens" "$work/dead")
if [ "$got" != "$expected" ]; then
    echo "FAILED: choose_retries answered" >&2
    diff <(echo "$expected") <(echo "$got") >&2
    exit 1
fi

# No screen died and no output shows a crash: nothing runs again.
: >"$work/none"
got=$(choose_retries "$work/failed" "$work/LastTest.log" "$work/screens" "$work/none" | cut -f1,2)
expected=$(printf 'retry\t1\n'; printf 'keep\t%s\n' 2 3 4 5 6 7 8 9)
if [ "$got" != "$expected" ]; then
    echo "FAILED: with every screen alive, choose_retries answered" >&2
    diff <(echo "$expected") <(echo "$got") >&2
    exit 1
fi
echo "passed"
