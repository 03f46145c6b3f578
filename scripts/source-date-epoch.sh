#!/bin/bash
# Prints the time that a build of this checkout stamps on everything it makes, in seconds since
# 1970 (SOURCE_DATE_EPOCH, https://reproducible-builds.org/specs/source-date-epoch/):
#   - SOURCE_DATE_EPOCH itself when it is set (it must be a number);
#   - else the committer time of the checked-out commit;
#   - else, outside a git checkout (an unpacked source archive), the time of the newest entry
#     of packaging/changelog.
# A checkout that git cannot read (one owned by another user, say) is an error rather than a
# silent fallback, since the fallback would stamp other times.
#
#   scripts/source-date-epoch.sh [REPO]      (default: this script's checkout)
set -euo pipefail
repo=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if [[ -n ${SOURCE_DATE_EPOCH+set} ]]; then
  if ! [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
    echo "source-date-epoch.sh: SOURCE_DATE_EPOCH is not a number of seconds: '$SOURCE_DATE_EPOCH'" >&2
    exit 1
  fi
  echo "$SOURCE_DATE_EPOCH"
elif [[ -e $repo/.git ]]; then
  if ! git -C "$repo" log -1 --format=%ct HEAD; then
    echo "source-date-epoch.sh: git cannot read the commit of $repo; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
else
  stamp=$(dpkg-parsechangelog -l "$repo/packaging/changelog" -STimestamp)
  echo "$stamp"
fi
