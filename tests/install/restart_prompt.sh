#!/usr/bin/env bash
# The setup's restart prompts, read from the built script as makensis preprocesses it (the
# same defines as make-package, no files needed): every Reboot instruction follows either the
# finish page's "Reboot now" button, read when the user leaves the page, or a Yes/No message box
# whose default button is the second, No, and whose silent answer is No; the finish page checks
# "Reboot later"; and the installer asks in one place at most (the finish page), no message box
# before it.
#
#   restart_prompt.sh [SCRIPT]   SCRIPT defaults to packaging/velmiro.nsi
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
}

if ! makensis -PPO -DVERSION=1.0.0 "-DX64DIR=$work" "-DX86DIR=$work" "-DDOCDIR=$work" \
    "-DOUTFILE=$work/setup.exe" "${1:-$root/packaging/velmiro.nsi}" >"$work/script.nsi" 2>"$work/err"; then
    cat "$work/err" >&2
    echo "FAILED: makensis cannot preprocess the script" >&2
    exit 1
fi

# One line per Reboot: "BLOCK<TAB>GUARD", where BLOCK is the function or section that holds it
# and GUARD the last message box or finish-page button read before it in that block.
# A message box whose text spans lines goes on until its quotes pair up.
awk '
    quotes % 2 == 1 { guard = guard " " $0; quotes += gsub(/"/, "\""); next }
    /^(Function|Section) / { block = $0; guard = "none"; next }
    /^MessageBox / { guard = $0; quotes = gsub(/"/, "\""); next }
    /^SendMessage \$mui\.FinishPage\.RebootNow 0x00F0 / { guard = "finish page: Reboot now checked"; next }
    /^Reboot *$/ { print block "\t" guard }
' "$work/script.nsi" >"$work/reboots"

[ -s "$work/reboots" ] || fail "no Reboot instruction found: the script changed its shape"
while IFS=$'\t' read -r block guard; do
    case $guard in
    "finish page: Reboot now checked") ;;
    MessageBox*)
        grep -q 'MB_YESNO' <<<"$guard" || fail "$block: a restart asked without Yes/No: $guard"
        grep -q 'MB_DEFBUTTON2' <<<"$guard" || fail "$block: the restart is the default: $guard"
        grep -q '/SD IDNO' <<<"$guard" || fail "$block: a silent run restarts: $guard"
        case $block in
        *'"un.'* | *'Section "Uninstall"'* | *'Section un.'*) ;;
        *) fail "$block: the installer asks by message box as well as on its finish page" ;;
        esac
        ;;
    *) fail "$block: a Reboot that nobody asked for ($guard)" ;;
    esac
done <"$work/reboots"

grep -q '^SendMessage \$mui\.FinishPage\.RebootLater 0x00F1 1 0' "$work/script.nsi" ||
    fail "the finish page does not check \"Reboot later\""
grep -q '^SendMessage \$mui\.FinishPage\.RebootNow 0x00F1 1 0' "$work/script.nsi" &&
    fail "the finish page checks \"Reboot now\""

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "ok: $(wc -l <"$work/reboots") Reboot instructions, each after the user's choice"
