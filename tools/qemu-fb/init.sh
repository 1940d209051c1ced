#!/bin/sh
# /init of the test guest's initramfs (busybox ash).
# Configuration comes from /etc/guest.conf, written by guest.py:
#   GUEST_MODULES  modules to modprobe (in order) before the program starts
#   GUEST_CMD      command line of the program under test (run from /app)
#   GUEST_DMESG    1 = dump dmesg to the serial console before running it
#   GUEST_POINTER  1 = start /app/pointer_relay (the tablet as the console mouse server) first
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/app
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /tmp /run && mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
. /etc/guest.conf
echo "guest: init up $(cut -d' ' -f1 /proc/uptime)s"
for m in $GUEST_MODULES; do
    modprobe "$m" || echo "guest: modprobe $m failed"
done
i=0
while [ ! -e /dev/fb0 ] && [ $i -lt 30 ]; do sleep 0.1; i=$((i+1)); done
# psmouse probes asynchronously; qemu drops mouse_move events until the guest
# has enabled the PS/2 mouse, so wait for it (it appears as /dev/input/mouse0)
i=0
while [ ! -e /dev/input/mouse0 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
# A pointer that goes where the host points: the relay stands in for the console mouse server.
if [ -n "$GUEST_POINTER" ]; then
    /app/pointer_relay &
    i=0
    while [ ! -e /dev/gpmctl ] && [ $i -lt 120 ]; do sleep 0.1; i=$((i+1)); done
fi
echo "guest: /proc/fb: $(tr '\n' ';' < /proc/fb)"
[ -e /dev/fb0 ] && echo "guest: fb0 mode $(cat /sys/class/graphics/fb0/modes 2>/dev/null) bpp $(cat /sys/class/graphics/fb0/bits_per_pixel 2>/dev/null)"
[ "$GUEST_DMESG" = 1 ] && dmesg
echo "guest: starting: $GUEST_CMD ($(cut -d' ' -f1 /proc/uptime)s)"
cd /app
# the program's stdout/stderr go to the serial console (console=ttyS0)
sh -c "$GUEST_CMD" < /dev/null > /dev/console 2>&1
echo "guest: exit=$? ($(cut -d' ' -f1 /proc/uptime)s)"
sync
poweroff -f
