#!/bin/sh
# Plays the user's browser: records every argument list it is started with, one per line.
printf '%s\n' "$*" >> "$E2E_BROWSER_LOG"
