#!/bin/sh
# The scenario runner inside the test bed's guest. It reads one command per line from the host on
# the serial line given as $1 ("<number> <command>"), runs it with the helpers below, and answers
# with the command's output followed by "@@END <number> <status>". The host (scripts/test-realdriver) sets up the bridges and
# checks what comes back; the helpers are what a scenario does inside the guest.
#
# By hand: scripts/test-realdriver --shell boots the guest and connects this runner to the
# terminal, so that the helpers can be typed directly.
line=${1:-/dev/ttyS1}
export SYSTEMD_PAGER=cat
tool=/usr/bin/qxflash

# The ttyUSB nodes, in device-path order: "node serial" per line.
nodes() {
    for port in /sys/bus/usb-serial/devices/ttyUSB*; do
        [ -e "$port" ] || continue
        usb=$(readlink -f "$port/../..")
        echo "/dev/$(basename "$port") $(cat "$usb/serial" 2>/dev/null)"
    done
}

# Waits until exactly N ttyUSB nodes exist and udev has handled them (at most 60 s).
wait_nodes() {
    want=$1
    i=0
    while [ $i -lt 600 ]; do
        udevadm settle --timeout=5 2>/dev/null
        have=$(nodes | wc -l)
        if [ "$have" -eq "$want" ]; then
            ok=1
            for n in $(nodes | cut -d' ' -f1); do
                [ -c "$n" ] || ok=0
            done
            [ $ok -eq 1 ] && return 0
        fi
        sleep 0.1
        i=$((i + 1))
    done
    echo "bed: expected $want ttyUSB nodes, have $(nodes | wc -l)"
    return 1
}

# Runs the tool as USER with its arguments (killed after 5 minutes); prints its standard output,
# then its status as "@@STATUS n" and the guest's uptime before and after it as "@@UPTIME a b".
# Standard error goes to /tmp/stderr.
tool_as() {
    user=$1
    shift
    read -r before _ </proc/uptime
    timeout 300 su -s /bin/sh "$user" -c "cd /tmp && exec $tool $*" </dev/null 2>/tmp/stderr
    status=$?
    read -r after _ </proc/uptime
    echo "@@STATUS $status"
    echo "@@UPTIME $before $after"
}

# Runs the tool as USER while sampling latency_timer of every ttyUSB port every 0.2 s; prints the
# tool's output and status, then the distinct values before it started ("@@LATENCY_BEFORE v ..."),
# while it ran ("@@LATENCY v ...") and afterwards ("@@LATENCY_AFTER v ...").
tool_watching_latency() {
    user=$1
    shift
    rm -f /tmp/latency
    before=$(cat /sys/bus/usb-serial/devices/ttyUSB*/latency_timer | sort -un | tr '\n' ' ')
    ( timeout 300 su -s /bin/sh "$user" -c "cd /tmp && exec $tool $*" </dev/null >/tmp/out 2>/tmp/stderr
      echo $? >/tmp/status ) &
    runner=$!
    while kill -0 $runner 2>/dev/null; do
        cat /sys/bus/usb-serial/devices/ttyUSB*/latency_timer >>/tmp/latency 2>/dev/null
        sleep 0.2
    done
    wait $runner
    cat /tmp/out
    echo "@@STATUS $(cat /tmp/status)"
    echo "@@LATENCY_BEFORE $before"
    echo "@@LATENCY $(sort -un /tmp/latency | tr '\n' ' ')"
    echo "@@LATENCY_AFTER $(cat /sys/bus/usb-serial/devices/ttyUSB*/latency_timer | sort -un | tr '\n' ' ')"
}

# Starts the tool as USER in the background (its output in /tmp/bg.out, status in /tmp/bg.status)
# and returns at once: a station waits for its units first.
tool_start() {
    user=$1
    shift
    rm -f /tmp/bg.status
    ( su -s /bin/sh "$user" -c "cd /tmp && exec $tool $*" </dev/null >/tmp/bg.out 2>/tmp/bg.err
      echo $? >/tmp/bg.status ) &
}

# Whether a process holds a ttyUSB node open.
tty_held() {
    for fd in /proc/[0-9]*/fd/*; do
        case $(readlink "$fd" 2>/dev/null) in
        /dev/ttyUSB*) return 0 ;;
        esac
    done
    return 1
}

# Starts the tool as tool_start does and returns once it holds a port open.
tool_background() {
    tool_start "$@"
    i=0
    while [ $i -lt 300 ]; do
        tty_held && return 0
        sleep 0.1
        i=$((i + 1))
    done
    echo "bed: the background run never held a port"
    return 1
}

# The latency_timer of a node's port (latency_of /dev/ttyUSB0), and setting it as root.
latency_of() {
    cat "/sys/class/tty/$(basename "$1")/device/latency_timer"
}
set_latency() {
    echo "$2" >"/sys/class/tty/$(basename "$1")/device/latency_timer"
}

# Opens a node as USER the way a program that knows nothing of the bridge does (a browser): the
# driver's open, the line at 460,800 baud 8N1, raw, held for a second, then closed.
plain_open() {
    su -s /bin/sh "$1" -c "{ stty 460800 cs8 -cstopb -parenb raw -echo; sleep 1; } <$2"
}

# Waits for the background run; prints its output and status.
tool_background_wait() {
    while [ ! -e /tmp/bg.status ]; do
        sleep 0.2
    done
    cat /tmp/bg.out
    echo "@@STATUS $(cat /tmp/bg.status)"
}

# The udev properties and tags of a node (through cat: on a terminal udevadm would start a pager).
udev_info() {
    udevadm info --query=all --name="$1" | cat
}

stty -F "$line" raw -echo 2>/dev/null
exec <"$line" >"$line" 2>&1
echo "@@READY"
while IFS=' ' read -r number command; do
    eval "$command"
    echo "@@END $number $?"
done
