#!/usr/bin/env bash
# The setup program in a fresh 64-bit prefix: a setup whose x86 module fails its check, and one
# whose x86 registration fails after the x64 one succeeded, leave nothing behind and say so in
# the log; the release installs silently into both Program Files folders, registers both
# modules, writes its uninstall entry and shortcuts, and a 64-bit and a 32-bit client record
# through the installed modules; the entry's QuietUninstallString removes all of it but the
# settings before it returns. Then, with both of the prefix's regsvr32 replaced by a probe that
# notes its bitness: the setup registers, and the uninstaller unregisters, each module with the
# regsvr32 of the module's own bitness.
source "$(dirname "$0")/lib.sh"
open_prefix inst_fresh

x64_dir='C:\Program Files\Velmiro'
x86_dir='C:\Program Files (x86)\Velmiro'
x64_unix="$drive_c/Program Files/Velmiro"
x86_unix="$drive_c/Program Files (x86)/Velmiro"

nothing_installed() {
    check "$1: no x64 folder" test ! -e "$x64_unix"
    check "$1: no x86 folder" test ! -e "$x86_unix"
    check "$1: no Start-menu folder" test ! -e "$drive_c/$start_menu"
    check "$1: the class is not registered in the 64-bit view" no_key 64 "$clsid"
    check "$1: the class is not registered in the 32-bit view" no_key 32 "$clsid"
    check "$1: no uninstall entry in the 64-bit view" no_key 64 "$uninstall_key\\Velmiro"
    check "$1: no uninstall entry in the 32-bit view" no_key 32 "$uninstall_key\\Velmiro"
}

# The x86 "module" is no module: the check of the staged files refuses it.
expect "a setup whose x86 module fails its check fails" "$(run_setup broken "$version")" 2
nothing_installed "after the setup refused by its check"
# A failed registration: the x64 module was registered first, the x86 one fails.
expect "a setup whose x86 module cannot be registered fails" \
    "$(run_setup unregistrable "$version")" 2
nothing_installed "after the failed registration"

log=$(setup_log)
for line in "Setup $version started: .*velmiro-$version-setup.exe\" /S\$" \
    "Failed: the new x86 module did not pass its check .*Nothing of Velmiro is installed\.\$" \
    "Registering the x64 module with \"C:.windows.Sysnative.regsvr32.exe\"\$" \
    "Failed: the x86 module could not be registered: .* ended with exit code [0-9]*\. Nothing" \
    "Putting back what was there before\$"; do
    check "the log has a line '$line'" grep -q "^[0-9-]* [0-9:]* $line" <<<"$log"
done

expect "the silent setup succeeds" "$(run_setup current "$version")" 0
expect "the x64 folder" "$(file_versions "$x64_dir")" "$(printf '%s\n' \
    "- - README.txt" "$version x64 Velmiro.ax" "$version x64 velmiro-record.exe" \
    "$version x64 velmiro-settings.exe" "$version x86 uninstall.exe" | sort)"
expect "the x86 folder" "$(file_versions "$x86_dir")" "$(printf '%s\n' \
    "$version x86 Velmiro.ax" "$version x86 velmiro-record.exe" \
    "$version x86 velmiro-settings.exe" | sort)"
expect "the 64-bit view's server" "$(reg_default 64 "$clsid\\InprocServer32")" "$x64_dir\\Velmiro.ax"
expect "the 32-bit view's server" "$(reg_default 32 "$clsid\\InprocServer32")" "$x86_dir\\Velmiro.ax"

entry="$uninstall_key\\Velmiro"
expect "DisplayName" "$(reg_value 64 "$entry" DisplayName)" "Velmiro"
expect "DisplayVersion" "$(reg_value 64 "$entry" DisplayVersion)" "$version"
expect "Publisher" "$(reg_value 64 "$entry" Publisher)" "The Velmiro project"
expect "InstallLocation" "$(reg_value 64 "$entry" InstallLocation)" "$x64_dir"
expect "UninstallString" "$(reg_value 64 "$entry" UninstallString)" "\"$x64_dir\\uninstall.exe\""
expect "QuietUninstallString" "$(reg_value 64 "$entry" QuietUninstallString)" \
    "\"$x64_dir\\uninstall.exe\" /S _?=$x64_dir"
check "InstallDate is the day of the install" \
    test "$(reg_value 64 "$entry" InstallDate)" = "$(date +%Y%m%d)"
expect "HelpLink" "$(reg_value 64 "$entry" HelpLink)" "$x64_dir\\README.txt"
readme=$(tr -d '\r' <"$x64_unix/README.txt")
check "the installed README describes the installation" grep -q '^Installed files$' <<<"$readme"
check "and not the zip" test "$(grep -c 'install\.cmd\|zip|\|setup|' <<<"$readme")" = 0
size=$(reg_value 64 "$entry" EstimatedSize)
# Both folders, in KiB: the files come to more than 1 MiB.
check "EstimatedSize ($size) counts both folders" [ "$((size))" -gt 1024 ]
check "no uninstall entry in the 32-bit view" no_key 32 "$entry"
check "the Start-menu entry for Velmiro Settings" test -f "$drive_c/$start_menu/Velmiro Settings.lnk"
check "the Start-menu entry for the uninstaller" test -f "$drive_c/$start_menu/Uninstall Velmiro.lnk"

client_records "$x64_dir\\velmiro-record.exe" x64
client_records "$x86_dir\\velmiro-record.exe" x86

write_settings 64 32
expect "the quiet uninstall succeeds" "$(quiet_uninstall 64)" 0
# When it has returned, only its own file may wait for it to end, a moment later.
check "when it returns, the class is gone from the 64-bit view" no_key 64 "$clsid"
check "when it returns, the class is gone from the 32-bit view" no_key 32 "$clsid"
check "when it returns, the entry is gone" no_key 64 "$uninstall_key\\Velmiro"
check "when it returns, the x86 folder is gone" test ! -e "$x86_unix"
check "when it returns, the Start-menu folder is gone" test ! -e "$drive_c/$start_menu"
expect "when it returns, the x64 folder holds at most the uninstaller" \
    "$(ls "$x64_unix" 2>/dev/null | grep -vx uninstall.exe)" ""
check "the uninstaller's own file goes when it has ended" wait_for 10 test ! -e "$x64_unix"
nothing_installed "after the uninstall"
device_gone "$VELMIRO_X64_TREE/velmiro-record.exe" x64
device_gone "$VELMIRO_X86_TREE/velmiro-record.exe" x86
expect "the settings stay in the 64-bit view" "$(reg_value 64 "$settings_key" FrameRate)" 0xf
expect "the settings stay in the 32-bit view" "$(reg_value 32 "$settings_key" FrameRate)" 0xf

# A 32-bit program that names System32 reaches SysWOW64: only Sysnative leads the setup to the
# 64-bit regsvr32. Wine's own regsvr32 would start the other one for a module of the other
# bitness, which hides the difference; the probe does not. Wine prefers its own 64-bit regsvr32
# to the file in System32 unless told to load the file.
probes="$WINEDLLOVERRIDES;regsvr32.exe=n"
IFS=: read -r probe64 probe32 <<<"$VELMIRO_REGSVR32_PROBES"
cp "$probe64" "$drive_c/windows/system32/regsvr32.exe"
cp "$probe32" "$drive_c/windows/syswow64/regsvr32.exe"
calls=$drive_c/velmiro-regsvr32-calls.txt
rm -f "$calls"
expect "the setup succeeds with the probes" "$(WINEDLLOVERRIDES=$probes run_setup current "$version")" 0
expect "each module was registered by the regsvr32 of its bitness" "$(tr -d '\r' <"$calls")" \
    "$(printf '%s\n' "x64 /s $x64_dir\\Velmiro.ax" "x86 /s $x86_dir\\Velmiro.ax")"
client_records "$x64_dir\\velmiro-record.exe" "x64 (probes)"
rm -f "$calls"
expect "the quiet uninstall succeeds with the probes" \
    "$(WINEDLLOVERRIDES=$probes quiet_uninstall 64)" 0
expect "each module was unregistered by the regsvr32 of its bitness" "$(tr -d '\r' <"$calls")" \
    "$(printf '%s\n' "x64 /u /s $x64_dir\\Velmiro.ax" "x86 /u /s $x86_dir\\Velmiro.ax")"
finish
