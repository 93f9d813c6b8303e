#!/bin/sh
# Runs a command inside a private network namespace with loopback alone, so
# nothing it sends can leave the machine. Root makes the namespace directly;
# anyone else needs a user namespace (root inside it, mapped to the caller),
# which containers entered by chroot often refuse, so root never asks for one.
if [ "$(id -u)" = 0 ]; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$@"' sh "$@"
