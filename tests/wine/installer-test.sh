#!/usr/bin/env bash
# Installs qxflash-setup.exe silently under Wine, checks the programs, the licence, the Start-menu
# entry and the Add/Remove Programs entry, then uninstalls silently and checks that all of it is
# gone: the prefix's files and its machine-wide registry are as they were before the install.
# The installer takes no other folder than Program Files (not with /D= either), and the installed
# programs load FTD2XX.DLL from the system folder only: a DLL beside them or in the current
# directory is never loaded, the one in system32 is (SIM_DLL, the simulated driver, stands in for
# FTDI's there).
# Prints one line per check and "N passed, N failed"; exits non-zero on any failure.
#
# Usage: installer-test.sh SETUP_EXE SIM_DLL   (WINEPREFIX must name a prepared 64-bit prefix)
set -uo pipefail

setup=${1:?usage: installer-test.sh SETUP_EXE SIM_DLL}
sim_dll=${2:?usage: installer-test.sh SETUP_EXE SIM_DLL}
: "${WINEPREFIX:?WINEPREFIX must be set}"

drive_c="$WINEPREFIX/drive_c"
install_dir="$drive_c/Program Files/Orvo/qxflash"
menu_link="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvo/Orvo MADI-QX Flash Programmer.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qxflash'
win_install_dir='C:\Program Files\Orvo\qxflash'

passed=0
failed=0
check() { # check NAME COMMAND...
    local name=$1
    shift
    if "$@" >/dev/null 2>&1; then
        echo "ok    installer: $name"
        passed=$((passed + 1))
    else
        echo "FAIL  installer: $name"
        failed=$((failed + 1))
    fi
}

# Registry value of the uninstall entry, as reg.exe prints it ("" when missing).
reg_value() {
    wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
        awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

# True when the .lnk names the installed window program (the path is stored in UTF-16 or ANSI).
link_targets_gui() {
    local text
    text=$( (strings -a "$menu_link"; strings -a -el "$menu_link") 2>/dev/null)
    grep -qi 'Orvo\\qxflash\\qxflash-gui.exe' <<<"$text"
}

# What the prefix holds, leaving out what Wine itself changes as it runs programs.
prefix_files() {
    (cd "$drive_c" && find . \( -path ./windows -o -path './users/*/Temp' \
        -o -path './users/*/AppData/Local/Temp' \) -prune -o -print) | LC_ALL=C sort
}
machine_registry() {
    local file
    file=$(mktemp)
    wine reg export 'HKLM\Software' 'Z:'"${file//\//\\}" /y >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$file" 2>/dev/null | tr -d '\r' | grep -v -E '^"?(InstallDate|LastUpdate)' |
        grep -i -E '^\[|orvo|qxflash' | grep -i -E 'orvo|qxflash'
    rm -f "$file"
}
before_files=$(prefix_files)
before_registry=$(machine_registry)

elsewhere="$drive_c/users/Public/qxflash-elsewhere"
wine "$setup" /S '/D=C:\users\Public\qxflash-elsewhere'
status=$?
timeout 120 wineserver -w
check "silent install exits with 0" test "$status" -eq 0
check "installs under Program Files even when asked for another folder" test ! -e "$elsewhere"
check "installs qxflash-gui.exe" test -f "$install_dir/qxflash-gui.exe"
check "installs qxflash.exe" test -f "$install_dir/qxflash.exe"
check "installs the uninstaller" test -f "$install_dir/uninstall.exe"
check "installs the MIT licence as LICENSE.txt" grep -q "^MIT License" "$install_dir/LICENSE.txt"
check "does not ship FTD2XX.DLL" test ! -e "$install_dir/FTD2XX.DLL"
check "creates the Start-menu entry" test -f "$menu_link"
check "the Start-menu entry starts qxflash-gui.exe" link_targets_gui
check "registers in Add/Remove Programs" test "$(reg_value DisplayName)" = "Orvo MADI-QX Flash Programmer"
check "registers the publisher" test "$(reg_value Publisher)" = "Orvo"
check "registers the uninstaller" test "$(reg_value UninstallString)" = "\"$win_install_dir\\uninstall.exe\""
check "the registry snapshot sees the install" grep -q 'Uninstall\\qxflash' <<<"$(machine_registry)"

# The installed command line runs, and without FTDI's driver it says so and fails.
cli_output=$(cd "$drive_c" && wine "$win_install_dir\\qxflash.exe" --yes 2>/dev/null)
cli_status=$?
check "installed qxflash.exe runs and needs the FTDI driver" test "$cli_status" -eq 1
check "installed qxflash.exe reports the missing driver" \
    grep -qF "*** Error (USB) *** : Unable to open FTDI DLL 'FTD2XX.DLL' *** " <<<"$cli_output"

# A DLL planted beside the installed programs (and in the current directory) is never loaded;
# FTDI's in the system folder is.
cp "$sim_dll" "$install_dir/FTD2XX.DLL"
planted_output=$(cd "$install_dir" && wine "$win_install_dir\\qxflash.exe" --yes 2>/dev/null)
planted_status=$?
rm -f "$install_dir/FTD2XX.DLL"
check "installed qxflash.exe ignores an FTD2XX.DLL beside it" test "$planted_status" -eq 1
check "installed qxflash.exe reports the missing driver with one beside it" \
    grep -qF "Unable to open FTDI DLL 'FTD2XX.DLL'" <<<"$planted_output"
system_dll="$drive_c/windows/system32/FTD2XX.DLL"
cp "$sim_dll" "$system_dll"
list_output=$(cd "$drive_c" && wine "$win_install_dir\\qxflash.exe" --list 2>/dev/null)
list_status=$?
rm -f "$system_dll"
check "installed qxflash.exe loads FTD2XX.DLL from the system folder" test "$list_status" -eq 0
check "installed qxflash.exe lists the unit through the system folder's driver" \
    grep -q "^KVR Vantor Voro" <<<"$list_output"

wine "$win_install_dir\\uninstall.exe" /S
status=$?
# The uninstaller copies itself to a temporary folder and runs from there: wait for it.
timeout 120 wineserver -w
check "silent uninstall exits with 0" test "$status" -eq 0
check "removes the programs and their folder" test ! -e "$install_dir"
check "removes the empty Orvo folder" test ! -e "$drive_c/Program Files/Orvo"
check "removes the Start-menu entry" test ! -e "$menu_link"
check "removes the Add/Remove Programs entry" test -z "$(reg_value DisplayName)"
after_files=$(prefix_files)
after_registry=$(machine_registry)
check "leaves no file behind" test "$before_files" = "$after_files"
check "leaves no machine-wide registry key behind" test "$before_registry" = "$after_registry"
if [ "$before_files" != "$after_files" ]; then
    diff <(echo "$before_files") <(echo "$after_files") | head -20
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
