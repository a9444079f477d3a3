#!/bin/sh
# The packaged launcher's command. The program's own folder is not writable by
# the player, so the game is installed per user under the XDG data directory
# unless PATCHER_BASE names another installation.
set -e
if [ -z "${PATCHER_BASE+set}" ]; then
    data=${XDG_DATA_HOME:-}
    case $data in
    /*) ;;
    *) data=$HOME/.local/share ;; # unset, empty or relative: the XDG default
    esac
    PATCHER_BASE=$data/wendlewick
    export PATCHER_BASE
    mkdir -p -- "$PATCHER_BASE"
fi
exec /usr/lib/wendlewick-launcher/wendlewick-launcher "$@"
