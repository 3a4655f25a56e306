#!/usr/bin/env python3
"""Plays an instrument that pushes its readings: sends JSON (or raw bytes) to
the station's passive-JSON port from a chosen local port and prints each reply.

  passive_json_sender.py [--host H] [--port P] [--from-port F] [--timeout S]
                         [--raw HEX] [--cp1251] [JSON ...]
Each JSON argument is one datagram. Replies are printed one a line; a datagram
without one prints "no reply".
"""
import argparse
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=16445)
    parser.add_argument("--from-port", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=2.0)
    parser.add_argument("--raw", action="append", default=[], help="a datagram as hexadecimal bytes")
    parser.add_argument("--cp1251", action="store_true", help="encode JSON texts in code page 1251")
    parser.add_argument("json", nargs="*")
    args = parser.parse_args()

    datagrams = [bytes.fromhex(h) for h in args.raw]
    datagrams += [j.encode("cp1251" if args.cp1251 else "utf-8") for j in args.json]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.from_port))
    sock.settimeout(args.timeout)
    print("from port", sock.getsockname()[1], flush=True)
    for datagram in datagrams:
        sock.sendto(datagram, (args.host, args.port))
        try:
            reply, sender = sock.recvfrom(65536)
            print(reply.decode("ascii", "replace"), flush=True)
        except socket.timeout:
            print("no reply", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
