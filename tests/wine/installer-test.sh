#!/usr/bin/env bash
# Installs qxflash-setup.exe silently under Wine, checks the programs, the licence, the Start-menu
# entry and the Add/Remove Programs entry, then uninstalls silently and checks that all of it is
# gone.
# Prints one line per check and "N passed, N failed"; exits non-zero on any failure.
#
# Usage: installer-test.sh SETUP_EXE   (WINEPREFIX must name a prepared 64-bit prefix)
set -uo pipefail

setup=${1:?usage: installer-test.sh SETUP_EXE}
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

wine "$setup" /S
status=$?
timeout 120 wineserver -w
check "silent install exits with 0" test "$status" -eq 0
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

# The installed command line runs, and without FTDI's driver it says so and fails.
cli_output=$(cd "$drive_c" && wine "$win_install_dir\\qxflash.exe" --yes 2>/dev/null)
cli_status=$?
check "installed qxflash.exe runs and needs the FTDI driver" test "$cli_status" -eq 1
check "installed qxflash.exe reports the missing driver" \
    grep -qF "*** Error (USB) *** : Unable to open FTDI DLL 'FTD2XX.DLL' *** " <<<"$cli_output"

wine "$win_install_dir\\uninstall.exe" /S
status=$?
# The uninstaller copies itself to a temporary folder and runs from there: wait for it.
timeout 120 wineserver -w
check "silent uninstall exits with 0" test "$status" -eq 0
check "removes the programs and their folder" test ! -e "$install_dir"
check "removes the empty Orvo folder" test ! -e "$drive_c/Program Files/Orvo"
check "removes the Start-menu entry" test ! -e "$menu_link"
check "removes the Add/Remove Programs entry" test -z "$(reg_value DisplayName)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
