#!/bin/sh
# Runs a command inside a private network namespace with loopback alone (as
# root inside it, mapped to the caller), so nothing it sends can leave the
# machine.
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$@"' sh "$@"
