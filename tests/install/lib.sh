# Sourced by the installer tests: a Wine prefix and a virtual screen of the test's own (made by
# scripts/lib/wine-screen.sh, ended when the test ends), and checks that count failures.
#
# CTest sets VELMIRO_INSTALL_TESTS (the packages of make_test_packages.sh), VELMIRO_VERSION,
# VELMIRO_OLD_VERSION, VELMIRO_X64_TREE, VELMIRO_X86_TREE and VELMIRO_FILE_VERSIONS.
set -u
velmiro_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$velmiro_root/scripts/lib/wine-screen.sh"
# Shortcuts stay inside the prefix: winemenubuilder would copy them into the host's menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap close_screens EXIT

packages=$VELMIRO_INSTALL_TESTS
version=$VELMIRO_VERSION
failures=0
clsid='HKCR\CLSID\{3E56F8DF-EA93-4D42-9233-BCE27D77B8F4}'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
settings_key='HKLM\SOFTWARE\ORVENT\LIVE\Velmiro'
start_menu='ProgramData/Microsoft/Windows/Start Menu/Programs/Velmiro'

# open_prefix NAME: the prefix and screen of this test (WINEARCH from the environment).
open_prefix() {
    open_screen "$1" 1024x768x24 || exit 1
    local upper
    upper=$(echo "$1" | tr '[:lower:]' '[:upper:]')
    prefix_display=$(eval echo "\$VELMIRO_DISPLAY_$upper")
    prefix=$(eval echo "\$VELMIRO_PREFIX_$upper")
    drive_c=$prefix/drive_c
}

w() { WINEPREFIX=$prefix DISPLAY=$prefix_display wine "$@"; }

pass() { echo "ok: $1"; }
fail() {
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: runs the command; a nonzero status is a failure.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
# expect DESCRIPTION ACTUAL EXPECTED
expect() {
    if [ "$2" = "$3" ]; then
        pass "$1"
    else
        fail "$1: got '$2', expected '$3'"
    fi
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# reg_value VIEW KEY NAME: the value's data as reg shows it, empty when it is missing.
reg_value() {
    w reg query "$2" /v "$3" "/reg:$1" 2>/dev/null | tr -d '\r' |
        awk -v name="$3" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print }'
}
reg_default() {
    w reg query "$2" /ve "/reg:$1" 2>/dev/null | tr -d '\r' |
        awk '$1 == "(Default)" { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print }'
}
key_exists() { w reg query "$2" "/reg:$1" >/dev/null 2>&1; }
no_key() { ! key_exists "$@"; }

# run_line COMMAND_LINE: runs the command line as Windows' tools run one (from a batch file,
# which waits for programs of either subsystem and hands them the line as it is written) and
# prints its whole exit code: Wine's own exit status keeps only its low 8 bits (1638 would be
# 102).
run_line() {
    # The redirection first: "echo 2>file" would redirect the standard error.
    printf '@echo off\r\n%s\r\n>"%%~dp0velmiro-exit-code.txt" echo %%ERRORLEVEL%%\r\n' "$1" \
        >"$drive_c/velmiro-run.cmd"
    rm -f "$drive_c/velmiro-exit-code.txt"
    w cmd /c 'C:\velmiro-run.cmd' >/dev/null 2>&1
    if [ -f "$drive_c/velmiro-exit-code.txt" ]; then
        tr -d '\r\n' <"$drive_c/velmiro-exit-code.txt"
    else
        echo "no exit code"
    fi
}

# run_setup PACKAGE VERSION [ARGUMENTS]: runs a setup program silently; prints its exit code.
run_setup() {
    run_line "\"$(windows_path "$packages/$1/velmiro-$2-setup.exe")\" /S${3:+ ${*:3}}"
}

# quiet_uninstall VIEW: runs the entry's QuietUninstallString of that registry view, as
# deployment tools do; prints its exit code.
quiet_uninstall() {
    run_line "$(reg_value "$1" "$uninstall_key\\Velmiro" QuietUninstallString)"
}

# setup_log: the setup's and the uninstaller's log, %TEMP%\velmiro-setup.log, as UTF-8.
setup_log() {
    local temp
    temp=$(w cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r\n')
    local log
    log=$(WINEPREFIX=$prefix winepath -u "$temp\\velmiro-setup.log" 2>/dev/null)
    [ -f "$log" ] && iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r'
}

# file_versions FOLDER: "VERSION MACHINE NAME" for each file, sorted.
file_versions() {
    w "$VELMIRO_FILE_VERSIONS" "$1" 2>/dev/null | tr -d '\r' | sort
}

# wait_for SECONDS COMMAND...: until the command succeeds; false when it never does.
wait_for() {
    local limit=$1
    shift
    local i
    for i in $(seq 1 $((limit * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

# The uninstaller started as "uninstall.exe /S" copies itself away and returns at once: its last
# steps are removing the folder and the entry (and, when asked, the settings).
uninstalled() {
    [ ! -e "$1" ] && no_key "$2" "$uninstall_key\\Velmiro"
}

# client_records RECORDER ARCH: the recorder lists "Velmiro" through the system device
# enumerator and records a second of its frames.
client_records() {
    local recorder=$1 arch=$2
    local list
    list=$(w "$recorder" --list 2>/dev/null | tr -d '\r')
    check "the $arch client lists Velmiro" grep -qx Velmiro <<<"$list"
    local avi=$prefix/record-$arch.avi
    check "the $arch client records a second" \
        w "$recorder" --seconds 1 --out "$(windows_path "$avi")" >/dev/null
    local probe
    probe=$(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$avi" 2>/dev/null)
    local frames=${probe##*,}
    expect "the $arch recording's frame size" "${probe%,*}" "1024,768"
    check "the $arch recording holds at least 5 frames ($frames)" [ "${frames:-0}" -ge 5 ]
}

# device_gone RECORDER ARCH: the recorder's device enumeration no longer lists Velmiro.
device_gone() {
    local list
    list=$(w "$1" --list 2>/dev/null | tr -d '\r')
    check "no $2 client lists Velmiro" test "$(grep -cx Velmiro <<<"$list")" = 0
}

write_settings() {
    local view
    for view in "$@"; do
        w reg add "$settings_key" /v FrameRate /t REG_DWORD /d 15 /f "/reg:$view" >/dev/null 2>&1
    done
}
