#!/usr/bin/env python3
"""Writes the seed inputs of engine_fuzz into corpus/ (see the operation
codes at the top of EngineFuzz.cpp). Run it again after changing them."""
import os

from rtu_frame import frame

HERE = os.path.dirname(os.path.abspath(__file__))


def rx(data):  # one receive event
    assert len(data) < 0x40
    return bytes([len(data)]) + data


def ticks50(n):
    return bytes([0x40 + n - 1])


def ticks100(n):
    return bytes([0x50 + n - 1])


def address(text):
    return bytes([0x62, len(text)]) + text.encode()


def setpoint(value):
    return bytes([0x65, value & 0xFF, (value >> 8) & 0xFF])


MANUAL_SEND, RESET, TOGGLE_AUTO, TOGGLE_BUSY = b"\x61", b"\x60", b"\x63", b"\x64"
FAIL_WRITE, FAIL_READ, FORM_CREATE = b"\x66", b"\x67", b"\x6B"

STATUS_500 = bytes([0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F])
assert STATUS_500 == frame(STATUS_500[:-2])
ECHO_250 = frame([0x01, 0x04, 0x00, 0x00, 0xFA, 0x00])

seeds = {
    # Status answer, then the chained setpoint request's echo.
    "worked_frames": setpoint(250) + MANUAL_SEND + rx(STATUS_500) + ticks50(2)
    + rx(ECHO_250) + ticks50(2) + ticks100(4),
    # One quiet tick inside a frame joins it; two split it into a bad fragment.
    "split_frame": MANUAL_SEND + rx(STATUS_500[:5]) + ticks50(1) + rx(STATUS_500[5:]) + ticks50(2)
    + rx(STATUS_500[:6]) + ticks50(2) + rx(STATUS_500[6:]) + ticks50(2),
    # Noise before an answer: a short fragment stays and spoils it; the
    # following answer is good again.
    "noise_frame": rx(b"\xA5\x3C") + ticks50(3) + rx(STATUS_500) + ticks50(2)
    + rx(b"\x00\xFF\x11\x22") + ticks50(2) + rx(STATUS_500) + ticks50(2),
    # 60 bytes in a row: the 52nd lands in slot 0.
    "run_60": rx(bytes((7 * i + 1) & 0xFF for i in range(60))) + ticks50(2)
    + bytes([0x69, 60]) + bytes(range(60)) + bytes([0x6A, 7, 0x68, 16 + 60]) + ticks50(2),
    # Operator actions: addresses good and bad, busy port, failing I/O.
    "operator": address("0x1A") + MANUAL_SEND + address(" -$ff") + MANUAL_SEND + address("$zz")
    + MANUAL_SEND + TOGGLE_AUTO + ticks100(8) + TOGGLE_BUSY + MANUAL_SEND + TOGGLE_BUSY
    + FAIL_WRITE + MANUAL_SEND + MANUAL_SEND + FAIL_WRITE + FAIL_READ + rx(STATUS_500)
    + FAIL_READ + rx(STATUS_500) + ticks50(2) + RESET + FORM_CREATE + ticks100(4),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
