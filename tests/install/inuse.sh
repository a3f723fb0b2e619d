#!/usr/bin/env bash
# Files in use, in a fresh 64-bit prefix. An upgrade while a recorder of the older version
# runs from the installed folder (holding its module and its own program): the setup moves the
# held files aside, puts the new ones in their place at once and exits 3010; the next clients
# get the new module, the running recorder finishes with its own, and the old files wait for
# the next restart under names of their own. An uninstall while a recorder holds the new
# module: the module is unregistered at once, the held file moved aside, and the quiet uninstall
# exits 3010; the files that the upgrade moved aside, no longer held, are deleted.
source "$(dirname "$0")/lib.sh"
open_prefix inst_inuse
old=$VELMIRO_OLD_VERSION

x64_dir='C:\Program Files\Velmiro'
x86_dir='C:\Program Files (x86)\Velmiro'
x64_unix="$drive_c/Program Files/Velmiro"
pending_key='HKLM\System\CurrentControlSet\Control\Session Manager'

# hold RECORDER NAME: starts a recording of 20 s (of a small region: its frames are not what
# is tested) in the background and returns once it records (its file has frames), with the
# recorder's pid in held_pid.
hold() {
    local avi=$prefix/$2.avi
    w "$1" --params "left=0&top=0&right=64&bottom=64" --seconds 20 \
        --out "$(windows_path "$avi")" >"$prefix/$2.out" 2>&1 &
    held_pid=$!
    check "the $2 recorder is recording" wait_for 30 test -s "$avi"
}
# pending: the files that wait for the next restart, one a line.
pending() {
    reg_value 64 "$pending_key" PendingFileRenameOperations | sed 's/\\0/\n/g' | grep -v '^$'
}

expect "the older setup succeeds" "$(run_setup old "$old")" 0
hold "$x64_dir\\velmiro-record.exe" older
expect "the upgrade while it records exits 3010" "$(run_setup current "$version")" 3010
expect "the x64 files in place are the new ones, the held ones moved aside" \
    "$(file_versions "$x64_dir" | sed 's/\.[0-9]*\.old$/.TAG.old/')" "$(printf '%s\n' \
    "- - README.txt" "$version x64 Velmiro.ax" "$version x64 velmiro-record.exe" \
    "$version x64 velmiro-settings.exe" "$version x86 uninstall.exe" \
    "$old x64 Velmiro.ax.TAG.old" "$old x64 velmiro-record.exe.TAG.old" | sort)"
for name in 'Velmiro\.ax' 'velmiro-record\.exe'; do
    check "the old $name is deleted at the next restart" \
        grep -qE "^\\\\\?\?\\\\C:\\\\Program Files\\\\Velmiro\\\\$name\.[0-9]+\.old$" <<<"$(pending)"
done
check "no name of an installed file waits for the restart" \
    test "$(pending | grep -c '\\Velmiro.ax$\|\.exe$\|README\.txt$')" = 0
expect "the entry is of the new version" "$(reg_value 64 "$uninstall_key\\Velmiro" DisplayVersion)" \
    "$version"
client_records "$x64_dir\\velmiro-record.exe" "x64 (after the upgrade)"
client_records "$x86_dir\\velmiro-record.exe" "x86 (after the upgrade)"
code=0
wait "$held_pid" || code=$?
expect "the older recorder ends its recording" "$code" 0
check "the older recorder wrote every frame" grep -q "Frames written: *[1-9]" "$prefix/older.out"

hold "$VELMIRO_X64_TREE/velmiro-record.exe" newer
expect "the quiet uninstall while a client holds the module exits 3010" "$(quiet_uninstall 64)" 3010
check "the class is gone from the 64-bit view" no_key 64 "$clsid"
check "the class is gone from the 32-bit view" no_key 32 "$clsid"
check "the entry is gone" no_key 64 "$uninstall_key\\Velmiro"
check "the held module is no longer under its name" test ! -e "$x64_unix/Velmiro.ax"
check "the x86 folder is gone" test ! -e "$drive_c/Program Files (x86)/Velmiro"
check "the held module waits for the restart" \
    grep -q '\\Velmiro\\Velmiro\.ax\.[0-9]*\.old$' <<<"$(pending)"
left=$(ls "$x64_unix" | grep -vx uninstall.exe | sed 's/\.[0-9]*\.old$/.TAG.old/' | tr '\n' ' ')
expect "of the files moved aside, only the held one is left" "$left" "Velmiro.ax.TAG.old "
device_gone "$VELMIRO_X86_TREE/velmiro-record.exe" x86
code=0
wait "$held_pid" || code=$?
expect "the recorder that held it ends its recording" "$code" 0
finish
