#!/usr/bin/python3
# Test child: records its arguments and descriptors into $MRL_ARGV_RECORD.
import json
import os
import sys

out = os.environ["MRL_ARGV_RECORD"]
fds = sorted(int(f) for f in os.listdir("/proc/self/fd"))
record = {
    "argv": sys.argv[1:],
    "stdin": os.readlink("/proc/self/fd/0"),
    "stdout": os.readlink("/proc/self/fd/1"),
    "stderr": os.readlink("/proc/self/fd/2"),
    "fds": fds,
}
with open(out + ".tmp", "w", encoding="utf-8") as f:
    json.dump(record, f, ensure_ascii=False)
os.rename(out + ".tmp", out)
