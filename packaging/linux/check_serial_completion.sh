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

exit "$failed"
