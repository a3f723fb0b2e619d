# Sourced by the scripts and the installer tests: virtual X screens with a Wine prefix each.
#
# open_screen NAME WxHxD starts an Xvfb on a free display number, makes a fresh Wine prefix for
# it under build/wine/NAME.PID (several runs may share a tree), starts that prefix's wineserver
# persistently and exports
# VELMIRO_DISPLAY_<NAME> and VELMIRO_PREFIX_<NAME> for scripts/wine-exec. close_screens ends
# exactly what open_screen started: the wineservers of our prefixes and our Xvfb processes.
# windows_path PATH prints a Linux path as Wine's programs see it.

velmiro_root=${velmiro_root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
velmiro_xvfb_pids=()
velmiro_prefixes=()

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# A Linux path as Wine sees it: drive Z: is the root of the file system.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

open_screen() {
    local name=$1 geometry=$2
    local upper
    upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
    local prefix=$velmiro_root/build/wine/$name.$$
    local fdfile
    fdfile=$(mktemp)

    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
    velmiro_xvfb_pids+=($!)
    local display=""
    for _ in $(seq 1 100); do
        display=$(tr -d '\n' <"$fdfile")
        [ -n "$display" ] && break
        sleep 0.1
    done
    rm -f "$fdfile"
    if [ -z "$display" ]; then
        echo "wine-screen: Xvfb for $name did not start" >&2
        return 1
    fi

    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    velmiro_prefixes+=("$prefix")
    local attempt
    for attempt in 1 2; do
        DISPLAY=:$display WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || true
        DISPLAY=:$display WINEPREFIX=$prefix wineserver -w
        DISPLAY=:$display WINEPREFIX=$prefix wineserver -p
        if DISPLAY=:$display WINEPREFIX=$prefix wine cmd.exe /c exit 0 >/dev/null 2>&1; then
            break
        fi
        # A half-made prefix fails every program; make it again once.
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
        rm -rf "$prefix"
        if [ "$attempt" = 2 ]; then
            echo "wine-screen: the Wine prefix for $name does not run programs" >&2
            return 1
        fi
    done

    # A crashing program ends at once with its exit code instead of starting winedbg, which
    # would wait for somebody.
    local view
    for view in 64 32; do
        DISPLAY=:$display WINEPREFIX=$prefix wine reg add \
            'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /t REG_SZ /d '' /f /reg:$view >/dev/null 2>&1 || true
    done

    export "VELMIRO_DISPLAY_$upper=:$display"
    export "VELMIRO_PREFIX_$upper=$prefix"
}

close_screens() {
    local prefix pid
    for prefix in "${velmiro_prefixes[@]}"; do
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
        rm -rf "$prefix"
    done
    for pid in "${velmiro_xvfb_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    velmiro_prefixes=()
    velmiro_xvfb_pids=()
}
