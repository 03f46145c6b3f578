#!/bin/sh
# Sample installer of the Zelvo demo panel: it installs nothing, it only shows that it ran.
echo "zelvo demo installer ran at $(date)" >> "${HOME:-/tmp}/zelvo-demo-installer.log"
