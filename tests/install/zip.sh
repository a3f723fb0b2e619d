#!/usr/bin/env bash
# The zip's install.cmd and uninstall.cmd in a fresh 64-bit prefix, run by the 32-bit cmd
# (Debian's "wine cmd", which sees SysWOW64 as System32 and must reach the 64-bit regsvr32
# through Sysnative) and by the 64-bit one: each registers x64\Velmiro.ax in the 64-bit view
# and x86\Velmiro.ax in the 32-bit view, and unregisters both again. uninstall.cmd with
# nothing registered succeeds; install.cmd without the folders beside it (started from inside
# the zip, where Explorer extracts only the script) refuses and says what to do; each script
# waits for a key when Explorer started it (its command line in Explorer's form) and only then.
source "$(dirname "$0")/lib.sh"
open_prefix inst_zip

unix_dir="$drive_c/Velmiro Zip"
dir='C:\Velmiro Zip'
mkdir -p "$unix_dir"
unzip -q "$packages/current/velmiro-$version-windows.zip" -d "$unix_dir"

readme=$(tr -d '\r' <"$unix_dir/README.txt")
check "the zip's README says how to install by hand" grep -q '^Install by hand$' <<<"$readme"
check "and not the installation's files" \
    test "$(grep -c '^Installed files$\|zip|\|setup|' <<<"$readme")" = 0

# The 32-bit cmd, as Debian's wine starts it, and the 64-bit one.
run_cmd() {
    local loader=$1
    shift
    WINEPREFIX=$prefix DISPLAY=$prefix_display "$loader" cmd /c "$@"
}
expect "the two cmds are the 32-bit and the 64-bit one" \
    "$(run_cmd wine 'echo %PROCESSOR_ARCHITECTURE%' | tr -d '\r') $(run_cmd /usr/lib/wine/wine64 \
    'echo %PROCESSOR_ARCHITECTURE%' | tr -d '\r')" "x86 AMD64"

# run_script LINE [CMDCMDLINE]: runs LINE from a batch file, with %cmdcmdline% set as given
# (Wine's cmd leaves it empty; Windows' sets it to the command line cmd was started with), and
# no input; prints the script's output and then "exit code N".
run_script() {
    printf '@echo off\r\n%s%s\r\n>"%%~dp0zip-exit-code.txt" echo %%ERRORLEVEL%%\r\n' \
        "${2:+set \"cmdcmdline=$2\"$'\r\n'}" "$1" >"$drive_c/zip-run.cmd"
    w cmd /c 'C:\zip-run.cmd' </dev/null 2>&1 | tr -d '\r'
    echo "exit code $(tr -d '\r\n' <"$drive_c/zip-exit-code.txt")"
}

out=$(run_script "cmd /c \"$dir\\uninstall.cmd\"")
check "uninstall.cmd with nothing registered succeeds" grep -qx "exit code 0" <<<"$out"
check "and says so" grep -qx 'Velmiro: x86\\Velmiro.ax is unregistered.' <<<"$out"

mkdir -p "$drive_c/Lone"
cp "$unix_dir/install.cmd" "$drive_c/Lone/"
out=$(run_script 'cmd /c "C:\Lone\install.cmd"')
check "install.cmd without its folders fails" grep -qx "exit code 1" <<<"$out"
check "and says to extract the zip first" grep -q "^Extract the whole zip first" <<<"$out"
check "nothing is registered by it" no_key 32 "$clsid"

explorer_line="C:\\windows\\system32\\cmd.exe /c \"\"$dir\\uninstall.cmd\" \""
for how in explorer prompt; do
    case $how in
    explorer) out=$(run_script "cmd /c \"\"$dir\\uninstall.cmd\" \"" "$explorer_line") ;;
    prompt) out=$(run_script "cmd /c \"$dir\\uninstall.cmd\"" "cmd /c \"$dir\\uninstall.cmd\"") ;;
    esac
    waits=$(grep -c "Press any key" <<<"$out")
    expect "uninstall.cmd started from $how waits for a key (1) or not (0)" "$how $waits" \
        "$how $([ $how = explorer ] && echo 1 || echo 0)"
done

for loader in wine /usr/lib/wine/wine64; do
    arch=$(run_cmd "$loader" 'echo %PROCESSOR_ARCHITECTURE%' 2>/dev/null | tr -d '\r')
    code=0
    run_cmd "$loader" "$dir\\install.cmd" >/dev/null 2>&1 || code=$?
    expect "install.cmd in the $arch cmd succeeds" "$code" 0
    expect "the 64-bit view's server ($arch cmd)" "$(reg_default 64 "$clsid\\InprocServer32")" \
        "$dir\\x64\\Velmiro.ax"
    expect "the 32-bit view's server ($arch cmd)" "$(reg_default 32 "$clsid\\InprocServer32")" \
        "$dir\\x86\\Velmiro.ax"
    for recorder in x64 x86; do
        list=$(w "$dir\\$recorder\\velmiro-record.exe" --list 2>/dev/null | tr -d '\r')
        check "the $recorder client lists Velmiro ($arch cmd)" grep -qx Velmiro <<<"$list"
    done
    code=0
    run_cmd "$loader" "$dir\\uninstall.cmd" >/dev/null 2>&1 || code=$?
    expect "uninstall.cmd in the $arch cmd succeeds" "$code" 0
    check "the class is gone from the 64-bit view ($arch cmd)" no_key 64 "$clsid"
    check "the class is gone from the 32-bit view ($arch cmd)" no_key 32 "$clsid"
done
finish
