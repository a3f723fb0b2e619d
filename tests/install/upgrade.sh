#!/usr/bin/env bash
# The upgrade path in a fresh 64-bit prefix: the build stamped with the older version is
# installed; a setup of this version whose x86 module fails its check, and one whose x86
# registration fails after the files were replaced, each leave the older version working in
# both views with its entry and shortcuts; then this version over it. Afterwards the class's server in both views is the new
# file, every file of both folders is of the new version, there is one uninstall entry, of the
# new version, and the devices work; the older setup is refused (1638) and changes nothing
# unless /ALLOWDOWNGRADE is given; the silent uninstall with /REMOVESETTINGS removes the
# settings of both views too.
source "$(dirname "$0")/lib.sh"
open_prefix inst_upgrade
old=$VELMIRO_OLD_VERSION

x64_dir='C:\Program Files\Velmiro'
x86_dir='C:\Program Files (x86)\Velmiro'
x64_unix="$drive_c/Program Files/Velmiro"

# The uninstall entries named Velmiro in one view.
entries() {
    w reg query "$uninstall_key" /s "/reg:$1" 2>/dev/null | tr -d '\r' |
        grep -c '^ *DisplayName *REG_SZ *Velmiro$'
}
# The versions of the folder's files that have one, and any name left half-placed.
versions_in() {
    file_versions "$1" | awk '$1 != "-" { print $1 } $3 ~ /\.new$/ { print $3 }' | sort -u
}

expect "the older setup succeeds" "$(run_setup old "$old")" 0
expect "the older version's entry" "$(reg_value 64 "$uninstall_key\\Velmiro" DisplayVersion)" "$old"
expect "the older version's x64 files" "$(versions_in "$x64_dir")" "$old"
write_settings 64 32

# What the older version's installation is, checked after each failed setup over it.
older_stays() {
    local what=$1 view dir
    for view in 64 32; do
        case $view in 64) dir=$x64_dir ;; 32) dir=$x86_dir ;; esac
        expect "$what: the $view-bit view's server" \
            "$(reg_default $view "$clsid\\InprocServer32")" "$dir\\Velmiro.ax"
        expect "$what: every file in $dir is of $old, and nothing else" \
            "$(versions_in "$dir") $(ls "$(winepath_u "$dir")" | grep -c '\.old$\|setup\.new')" \
            "$old 0"
    done
    expect "$what: the older version's entry" \
        "$(reg_value 64 "$uninstall_key\\Velmiro" DisplayVersion)" "$old"
    check "$what: the Start-menu entry" test -f "$drive_c/$start_menu/Uninstall Velmiro.lnk"
    client_records "$x64_dir\\velmiro-record.exe" "x64 ($what)"
    client_records "$x86_dir\\velmiro-record.exe" "x86 ($what)"
}
winepath_u() { WINEPREFIX=$prefix winepath -u "$1" 2>/dev/null; }

expect "a new setup whose x86 module fails its check fails" "$(run_setup broken "$version")" 2
older_stays "after the setup refused by its check"
expect "a new setup whose x86 registration fails fails" \
    "$(run_setup unregistrable "$version")" 2
older_stays "after the failed registration"
check "the log says what stays" grep -q "Failed: .* Velmiro $old is installed as before\.$" \
    <<<"$(setup_log)"

expect "the new setup over it succeeds" "$(run_setup current "$version")" 0
for view in 64 32; do
    case $view in 64) dir=$x64_dir ;; 32) dir=$x86_dir ;; esac
    expect "the $view-bit view's server" "$(reg_default $view "$clsid\\InprocServer32")" \
        "$dir\\Velmiro.ax"
    expect "every file in $dir is of $version" "$(versions_in "$dir")" "$version"
done
expect "the README is the new one" "$(head -n 1 "$x64_unix/README.txt" | tr -d '\r')" \
    "Velmiro $version"
expect "one uninstall entry" "$(($(entries 64) + $(entries 32)))" 1
expect "of the new version" "$(reg_value 64 "$uninstall_key\\Velmiro" DisplayVersion)" "$version"
for recorder in "$x64_dir\\velmiro-record.exe" "$x86_dir\\velmiro-record.exe"; do
    list=$(w "$recorder" --list 2>/dev/null | tr -d '\r')
    check "$recorder lists Velmiro" grep -qx Velmiro <<<"$list"
done
expect "the settings outlive the upgrade" "$(reg_value 64 "$settings_key" FrameRate)" 0xf

# A downgrade: refused, with nothing changed, unless asked for.
expect "the older setup over the new version is refused" "$(run_setup old "$old")" 1638
for dir in "$x64_dir" "$x86_dir"; do
    expect "after the refusal, every file in $dir is of $version" "$(versions_in "$dir")" "$version"
done
expect "after the refusal, the entry" "$(reg_value 64 "$uninstall_key\\Velmiro" DisplayVersion)" \
    "$version"
check "the log says why" grep -q "Refused: $version is newer than $old; nothing changed$" \
    <<<"$(setup_log)"
expect "with /ALLOWDOWNGRADE it goes through" "$(run_setup old "$old" /ALLOWDOWNGRADE)" 0
expect "the downgraded x86 files" "$(versions_in "$x86_dir")" "$old"
expect "the downgraded entry" "$(reg_value 64 "$uninstall_key\\Velmiro" DisplayVersion)" "$old"
expect "the new setup upgrades again" "$(run_setup current "$version")" 0
expect "the same version again repairs" "$(run_setup current "$version")" 0
for dir in "$x64_dir" "$x86_dir"; do
    expect "after the repair, every file in $dir is of $version" "$(versions_in "$dir")" "$version"
done

settings_gone() { no_key 64 'HKLM\SOFTWARE\ORVENT' && no_key 32 'HKLM\SOFTWARE\ORVENT'; }
w "$x64_dir\\uninstall.exe" /S /REMOVESETTINGS
check "the silent uninstaller ends its work" wait_for 60 uninstalled "$x64_unix" 64
check "/REMOVESETTINGS removes the settings of both views" wait_for 30 settings_gone
check "the class is not registered in the 64-bit view" no_key 64 "$clsid"
check "the class is not registered in the 32-bit view" no_key 32 "$clsid"
check "no x86 folder" test ! -e "$drive_c/Program Files (x86)/Velmiro"
finish
