#!/usr/bin/python3
"""The reference of the SMS benchmark: the same AT dialogue as the station's
GSM client (ATE0, AT+CMGF=0, AT+CMGS, body and Ctrl-Z, per number, the port
opened and closed per number), written plainly with pyserial.

  sms_dialogue.py PORT ROUNDS PDU NUMBER...
Prints the seconds per round.
"""
import sys
import time

import serial


def read_until(line, marks, limit):
    reply = b""
    end = time.time() + limit
    while time.time() < end:
        reply += line.read(4096)
        if any(m in reply for m in marks):
            return reply
    return reply


def main():
    port, rounds, pdu, numbers = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    started = time.time()
    for _ in range(rounds):
        for _number in numbers:
            line = serial.Serial(port, 115200, timeout=0.05)
            line.reset_input_buffer()
            for command in (b"ATE0\r\n", b"AT+CMGF=0\r\n"):
                line.write(command)
                read_until(line, [b"OK", b"ERROR"], 1)
            line.write(b"AT+CMGS=%d\r\n" % (len(pdu) // 2 - 1))
            read_until(line, [b">"], 5)
            line.write(pdu.encode() + b"\x1a\r\n")
            read_until(line, [b"OK", b"ERROR"], 30)
            line.close()
    print((time.time() - started) / rounds, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
