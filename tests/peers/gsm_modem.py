#!/usr/bin/python3
"""A GSM modem on a serial line for the SMS tests: answers the AT dialogue
from a scenario and writes every command and message body it gets to a log
file, one a line (bodies as hex).

  gsm_modem.py PORT LOG [--silent] [--cmgs-error] [--body-replies R,R,...]
               [--csq TEXT] [--creg TEXT] [--seconds N]
Ends by itself after --seconds (default 60).
"""
import argparse
import sys
import time

import serial


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("log")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--cmgs-error", action="store_true")
    parser.add_argument("--body-replies", default="OK")
    parser.add_argument("--csq", default="+CSQ: 31,0")
    parser.add_argument("--creg", default="+CREG: 0,1")
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()

    body_replies = args.body_replies.split(",")
    line = serial.Serial(args.port, 115200, timeout=0.05)
    log = open(args.log, "a", buffering=1)
    print("ready", flush=True)
    end = time.time() + args.seconds
    buffer = b""
    in_body = False
    bodies = 0

    def answer(text):
        if not args.silent:
            line.write(text.encode("latin-1"))

    while time.time() < end:
        buffer += line.read(4096)
        while True:
            if in_body:
                at = buffer.find(b"\x1a")
                if at < 0:
                    break
                body, buffer = buffer[:at], buffer[at + 1:]
                if buffer.startswith(b"\r\n"):
                    buffer = buffer[2:]
                log.write("BODY " + body.hex() + "\n")
                reply = body_replies[min(bodies, len(body_replies) - 1)]
                bodies += 1
                in_body = False
                answer("\r\n" + ("+CMGS: 1\r\n\r\nOK" if reply == "OK" else reply) + "\r\n")
                continue
            at = buffer.find(b"\r\n")
            if at < 0:
                break
            command, buffer = buffer[:at].decode("latin-1"), buffer[at + 2:]
            log.write(command + "\n")
            if command.startswith("AT+CMGS="):
                if args.cmgs_error:
                    answer("\r\nERROR\r\n")
                else:
                    in_body = True
                    answer("\r\n> ")
            elif command == "AT+CSQ":
                answer("\r\n" + args.csq + "\r\n\r\nOK\r\n")
            elif command == "AT+CREG?":
                answer("\r\n" + args.creg + "\r\n\r\nOK\r\n")
            else:
                answer("\r\nOK\r\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
