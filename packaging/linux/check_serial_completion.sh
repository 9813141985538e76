#!/usr/bin/env bash
# Checks the bash completion after --serial: it offers the serial numbers of the units that
# `qxflash --list --json` lists (here the simulated bench in the environment: units QA and QB and
# a cable CB that is no unit), and a lister that never answers leaves it empty instead of hanging
# the shell.
#
# Usage: check_serial_completion.sh QXFLASH COMPLETION
set -uo pipefail

qxflash=${1:?usage: check_serial_completion.sh QXFLASH COMPLETION}
completion=${2:?usage: check_serial_completion.sh QXFLASH COMPLETION}
# Absolute, as the checks below run in folders of their own.
completion=$(realpath "$completion")
[[ $qxflash == */* ]] && qxflash=$(realpath "$qxflash")

# The completion's reply for LINE, completing its last word, with PROGRAM standing in for
# qxflash. The words are split as bash splits them for completion, '=' being a word of its own.
reply() { # reply PROGRAM LINE
    bash -c '. /usr/share/bash-completion/bash_completion && . "$1" || exit 1
        COMP_LINE=$3
        read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_POINT=${#COMP_LINE}
        _qxflash "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        echo "${COMPREPLY[*]}"' bash "$completion" "$1" "$2"
}

failed=0
expect() { # expect WANTED PROGRAM LINE
    local got
    got=$(reply "$2" "$3")
    if [ "$got" = "$1" ]; then
        echo "ok    '$3' -> '$got'"
    else
        echo "FAIL  '$3' -> '$got', expected '$1'"
        failed=1
    fi
}

expect "QA QB" "$qxflash" "qxflash --serial "
expect "QB" "$qxflash" "qxflash --serial QB"
expect "QA QB" "$qxflash" "qxflash --yes --serial Q"
expect "QA QB" "$qxflash" "qxflash --serial=Q"
expect "" "$qxflash" "qxflash --serial X"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '#!/bin/sh\nexec sleep 60\n' >"$scratch/qxflash"
chmod +x "$scratch/qxflash"
expect "" "$scratch/qxflash" "qxflash --serial "

# A unit's serial number is whatever its EEPROM says: a command substitution in one must not run
# (in the folder where Tab was pressed), and each one is offered quoted, as it must be typed. A
# serial number with a control character can't be typed and is not offered.
hostile=$(mktemp -d)
trap 'rm -rf "$scratch" "$hostile"' EXIT
(
    cd "$hostile" || exit 1
    export QXSIM_UNITS=QA,QH,QQ,QE
    export QXSIM_UNIT_QH='SERIAL=$(id>x)`id>y`'
    export QXSIM_UNIT_QQ='SERIAL=a b"c\\'
    export QXSIM_UNIT_QE='SERIAL=Q\x1b[2J'
    expect 'QA \$\(id\>x\)\`id\>y\` a\ b\"c\\' "$qxflash" "qxflash --serial "
    expect 'a\ b\"c\\' "$qxflash" "qxflash --serial a"
    # Typed as a shell word (as a first Tab put it on the line), the start still matches.
    expect '\$\(id\>x\)\`id\>y\`' "$qxflash" 'qxflash --serial \$\('
    exit "$failed"
) || failed=1
for made in x y; do
    if [ -e "$hostile/$made" ]; then
        echo "FAIL  completing ran a serial number's command: $hostile/$made exists"
        failed=1
    fi
done

exit "$failed"
