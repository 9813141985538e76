#!/bin/sh
# The guest's first process for the real-driver test bed (scripts/test-realdriver): mounts the
# kernel's file systems, loads the USB host, serial core and ftdi_sio modules, starts udevd with
# the packaged rule, and hands the second serial line to the scenario runner. Its messages go to
# the console (the first serial line), which the host keeps as console.log.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /run /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
hostname qxbed

for module in $(cat /etc/bed-modules); do
    insmod "/lib/modules/$module" || echo "bed: could not load $module"
done

if [ -x /lib/systemd/systemd-udevd ]; then
    /lib/systemd/systemd-udevd --daemon
    udevadm trigger --action=add
    udevadm settle --timeout=30
fi
echo "bed: guest ready"
exec /bed/runner.sh /dev/ttyS1
