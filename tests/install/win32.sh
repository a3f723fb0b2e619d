#!/usr/bin/env bash
# The setup program on 32-bit Windows (a WINEARCH=win32 prefix): only the x86 files, in
# Program Files\Velmiro, registered with the system's one regsvr32; a client lists and records
# the device; the silent uninstall removes it again.
export WINEARCH=win32
source "$(dirname "$0")/lib.sh"
open_prefix inst_win32

dir='C:\Program Files\Velmiro'
unix_dir="$drive_c/Program Files/Velmiro"

expect "the silent setup succeeds" "$(run_setup current "$version")" 0
expect "only x86 files" "$(file_versions "$dir")" "$(printf '%s\n' \
    "- - README.txt" "$version x86 Velmiro.ax" "$version x86 velmiro-record.exe" \
    "$version x86 velmiro-settings.exe" "$version x86 uninstall.exe" | sort)"
check "no Program Files (x86)" test ! -e "$drive_c/Program Files (x86)"
expect "the class's server" "$(reg_default 32 "$clsid\\InprocServer32")" "$dir\\Velmiro.ax"
expect "the entry's version" "$(reg_value 32 "$uninstall_key\\Velmiro" DisplayVersion)" "$version"
expect "the entry's folder" "$(reg_value 32 "$uninstall_key\\Velmiro" InstallLocation)" "$dir"
check "the Start-menu entry for Velmiro Settings" test -f "$drive_c/$start_menu/Velmiro Settings.lnk"
client_records "$dir\\velmiro-record.exe" x86

w "$dir\\uninstall.exe" /S
check "the silent uninstaller ends its work" wait_for 60 uninstalled "$unix_dir" 32
check "the class is not registered" no_key 32 "$clsid"
check "no Start-menu folder" test ! -e "$drive_c/$start_menu"
finish
