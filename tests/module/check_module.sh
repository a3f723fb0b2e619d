#!/bin/sh
# Checks each module given as (objdump, module) pairs: exactly the four COM server exports by
# name, undecorated, with ordinals 1 to 4 in order, and imports of system DLLs only.
status=0
allowed='^(KERNEL32|USER32|GDI32|WINMM|ADVAPI32|OLE32|OLEAUT32|COMCTL32|msvcrt)\.dll$'
expected='1 DllCanUnloadNow
2 DllGetClassObject
3 DllRegisterServer
4 DllUnregisterServer'

while [ $# -ge 2 ]; do
    objdump=$1 module=$2
    shift 2
    if [ ! -f "$module" ]; then
        echo "FAIL $module: missing"; status=1; continue
    fi
    dump=$("$objdump" -p "$module") || { echo "FAIL $module: objdump"; status=1; continue; }

    base=$(echo "$dump" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p')
    # Lines of the name pointer table: "[   0] +base[   1] DllCanUnloadNow" or "[   0] Name".
    names=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\].*[[:space:]]\([A-Za-z_@0-9]*\)$/\1 \2/p' |
        awk -v base="$base" '{ print $1 + base, $2 }' | sort -n)
    if [ "$names" != "$expected" ]; then
        echo "FAIL $module: exports are"; echo "$names"; status=1
    else
        echo "ok   $module: exports $(echo "$names" | tr '\n' ' ')"
    fi

    dlls=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
    bad=$(echo "$dlls" | grep -Eiv "$allowed")
    if [ -n "$bad" ] || [ -z "$dlls" ]; then
        echo "FAIL $module: imports $(echo "$dlls" | tr '\n' ' ')"; status=1
    else
        echo "ok   $module: imports $(echo "$dlls" | tr '\n' ' ')"
    fi
done
exit $status
