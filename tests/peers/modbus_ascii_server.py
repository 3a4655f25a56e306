#!/usr/bin/python3
"""A Modbus ASCII slave for the tests, served by pymodbus (not our code) on a
serial line: holding[i] = i * 257 + 1 and input[i] = 0x8000 | i for
registers 0..199; requests beyond them get exception 2; slaves other than the
given one get no reply.

    modbus_ascii_server.py <device> <slave>     prints "READY" once serving
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer
from pymodbus.transaction import ModbusAsciiFramer


async def main(device, slave):
    hr = ModbusSequentialDataBlock(0, [(i * 257 + 1) & 0xFFFF for i in range(200)])
    ir = ModbusSequentialDataBlock(0, [0x8000 | i for i in range(200)])
    store = ModbusSlaveContext(hr=hr, ir=ir, zero_mode=True)
    context = ModbusServerContext(slaves={slave: store}, single=False)
    server = ModbusSerialServer(context, ModbusAsciiFramer, port=device, baudrate=115200,
                                ignore_missing_slaves=True)
    await server.start()
    if server.transport is None:
        sys.exit(1)
    print("READY", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.run(main(sys.argv[1], int(sys.argv[2])))
