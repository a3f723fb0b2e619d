# Sourced by the scripts and the installer tests: virtual X screens with a Wine prefix each.
#
# open_screen NAME WxHxD starts an Xvfb on a free display number, makes a fresh Wine prefix for
# it under build/wine/NAME.PID (several runs may share a tree), starts that prefix's wineserver
# persistently and exports
# VELMIRO_DISPLAY_<NAME> and VELMIRO_PREFIX_<NAME> for scripts/wine-exec.
# open_screens NAME:WxHxD... opens several screens at once (each prefix's first start takes
# about 15 s); each is ready when it returns.
# screen_server_alive NAME answers whether the wineserver that open_screen started for NAME still
# runs: Wine's server can crash, and the next program on that prefix would start another.
# close_screens ends exactly what open_screen started: the wineservers of our prefixes and our
# Xvfb processes.
# windows_path PATH prints a Linux path as Wine's programs see it.

velmiro_root=${velmiro_root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
velmiro_xvfb_pids=()
velmiro_prefixes=()
declare -A velmiro_server_pids=()

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# A Linux path as Wine sees it: drive Z: is the root of the file system.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# The pid of the wineserver that serves PREFIX, found by its environment; empty when none runs.
velmiro_server_of() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        case $(cat "/proc/$pid/comm" 2>/dev/null) in
            wineserver*) ;;
            *) continue ;;
        esac
        if grep -qzxF "WINEPREFIX=$1" "$environ" 2>/dev/null; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# velmiro_make_screen NAME WxHxD REPORT: the work of opening one screen, run in a subshell of its
# own. It writes what it started to REPORT as it goes ("xvfb PID", "prefix PATH", "display :N",
# "server PID"), so that close_screens can end it even when a later step fails.
velmiro_make_screen() {
    local name=$1 geometry=$2 report=$3
    local prefix=$velmiro_root/build/wine/$name.$$
    local fdfile
    fdfile=$(mktemp)

    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
    echo "xvfb $!" >>"$report"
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
    echo "prefix $prefix" >>"$report"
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
    echo "server $(velmiro_server_of "$prefix")" >>"$report"
    echo "display :$display" >>"$report"
}

open_screens() {
    local spec name status=0
    local -a names=() reports=() makers=()
    for spec in "$@"; do
        name=${spec%%:*}
        names+=("$name")
        reports+=("$(mktemp)")
        velmiro_make_screen "$name" "${spec#*:}" "${reports[-1]}" &
        makers+=($!)
    done
    local i key value upper
    for i in "${!names[@]}"; do
        wait "${makers[$i]}" || status=1
        name=${names[$i]}
        upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
        local display="" prefix=""
        while read -r key value; do
            case $key in
                xvfb) velmiro_xvfb_pids+=("$value") ;;
                prefix) velmiro_prefixes+=("$value") prefix=$value ;;
                server) velmiro_server_pids[$name]=$value ;;
                display) display=$value ;;
            esac
        done <"${reports[$i]}"
        rm -f "${reports[$i]}"
        if [ -n "$display" ]; then
            export "VELMIRO_DISPLAY_$upper=$display"
            export "VELMIRO_PREFIX_$upper=$prefix"
        fi
    done
    return "$status"
}

open_screen() { open_screens "$1:$2"; }

screen_server_alive() {
    local pid=${velmiro_server_pids[$1]:-}
    [ -n "$pid" ] || return 1
    case $(cat "/proc/$pid/comm" 2>/dev/null) in
        wineserver*) return 0 ;;
        *) return 1 ;;
    esac
}

close_screens() {
    local prefix pid
    for prefix in "${velmiro_prefixes[@]}"; do
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
        rm -rf "$prefix"
    done
    # The Xvfb processes are not children of this shell (open_screens starts them from
    # subshells): wait for them by looking.
    for pid in "${velmiro_xvfb_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${velmiro_xvfb_pids[@]}"; do
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    done
    velmiro_prefixes=()
    velmiro_xvfb_pids=()
    velmiro_server_pids=()
}
