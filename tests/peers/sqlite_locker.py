#!/usr/bin/python3
"""Holds a database locked for the tests, as another program would, until it
is stopped, at most the given seconds: "exclusive" lets no other connection
read or write (it must be the only one open), "write" holds the write lock
that WAL lets one connection have.

    sqlite_locker.py <database> <exclusive|write> <seconds>
        prints "LOCKED" once it holds the lock
"""
import sqlite3
import sys
import time


def main(path, mode, seconds):
    connection = sqlite3.connect(path, isolation_level=None)
    if mode == "exclusive":
        connection.execute("PRAGMA locking_mode=EXCLUSIVE")
        connection.execute("BEGIN EXCLUSIVE")
    else:
        connection.execute("BEGIN IMMEDIATE")
    print("LOCKED", flush=True)
    # Bounded: a test that forgets to stop it does not leave it behind.
    time.sleep(seconds)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]))
