#!/usr/bin/env python3
"""Writes an i2cdec control file of PMBus traffic, with a PEC on each:
   bench/pmbus_traffic.py TRANSACTIONS OUTPUT
Two devices, each on two pages: PAGE, then READ_VOUT, READ_IOUT,
READ_TEMPERATURE_1 and STATUS_WORD reads, now and then an MFR_MODEL block
read.  Seeded, so every run writes the same file."""
import random
import sys


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def write(address, data):
    out = "\nSTART\nSlaveADR %02X WR\nACK\n" % (address << 1)
    for b in data + [crc8([address << 1] + data)]:
        out += "%02X\nACK\n" % b
    return out + "\nSTOP\n"


def read(address, command, data):
    out = "\nSTART\nSlaveADR %02X WR\nACK\n%02X\nACK\n" % (address << 1, command)
    out += "\nSTART\nSlaveADR %02X RD\nACK\n" % (address << 1 | 1)
    pec = crc8([address << 1, command, address << 1 | 1] + data)
    for b in data:
        out += "%02X\nACK\n" % b
    return out + "%02X\nNACK\n\nSTOP\n" % pec


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(44)
    with open(path, "w") as f:
        written = 0
        while written < count:
            address = rng.choice([0x40, 0x41])
            page = rng.randrange(2)
            chunk = [write(address, [0x00, page])]
            for command in (0x8B, 0x8C, 0x8D, 0x79):
                chunk.append(read(address, command,
                                  [rng.randrange(256), rng.randrange(256)]))
            if rng.randrange(16) == 0:
                chunk.append(read(address, 0x9A, [6] + list(b"PSU-2K")))
            chunk = chunk[: count - written]
            written += len(chunk)
            f.write("".join(chunk))


main()
