# Sourced by scripts/test: which failed tests run once more, and why.
#
# choose_retries FAILED LOG SCREENS DEAD prints one line per failed test, in FAILED's order:
#   "retry<tab>NUMBER<tab>NAME<tab>REASON" or "keep<tab>NUMBER<tab>NAME".
#   FAILED   CTest's Testing/Temporary/LastTestsFailed.log: "NUMBER:NAME" per failed test
#   LOG      CTest's Testing/Temporary/LastTest.log: every test's output
#   SCREENS  "NAME<tab>SCREEN" for every test that runs on a screen
#   DEAD     "SCREEN<tab>REASON" for every screen whose wineserver has gone
# A test is retried only when its runtime is shown to have died: its own output holds Wine's
# message of its server's crash, or its screen's wineserver has gone. A test whose output holds
# the test watch's report of a hang is kept whatever its screen: the runtime answered then.

# For each test in LOG: "NAME<tab>CRASH<tab>HANG", CRASH 1 when its output holds Wine's message
# of its server's crash, HANG 1 when it holds a watchdog's report of a hang.
velmiro_evidence_of_tests() {
    awk '
        function flush() { if (name != "") printf "%s\t%d\t%d\n", name, crash, hang }
        /^[0-9]+\/[0-9]+ Test: / {
            flush()
            name = substr($0, index($0, " Test: ") + 7)
            crash = 0
            hang = 0
            next
        }
        /wineserver crashed/ { crash = 1 }
        /^HANG: .*ending the program with exit code 124/ { hang = 1 }
        END { flush() }
    ' "$1"
}

choose_retries() {
    local failed=$1 log=$2 screens=$3 dead=$4
    local -A screen_of=() crashed=() hung=() dead_reason=()
    local name screen crash hang number reason
    while IFS=$'\t' read -r name screen; do screen_of[$name]=$screen; done <"$screens"
    while IFS=$'\t' read -r screen reason; do dead_reason[$screen]=$reason; done <"$dead"
    while IFS=$'\t' read -r name crash hang; do
        crashed[$name]=$crash
        hung[$name]=$hang
    done < <(velmiro_evidence_of_tests "$log")
    while IFS=: read -r number name; do
        [ -n "$number" ] || continue
        screen=${screen_of[$name]:-}
        reason=""
        if [ "${hung[$name]:-0}" = 1 ]; then
            reason=""
        elif [ "${crashed[$name]:-0}" = 1 ]; then
            reason="its output shows Wine's server crashing"
        elif [ -n "$screen" ] && [ -n "${dead_reason[$screen]:-}" ]; then
            reason=${dead_reason[$screen]}
        fi
        if [ -n "$reason" ]; then
            printf 'retry\t%s\t%s\t%s\n' "$number" "$name" "$reason"
        else
            printf 'keep\t%s\t%s\n' "$number" "$name"
        fi
    done <"$failed"
}
