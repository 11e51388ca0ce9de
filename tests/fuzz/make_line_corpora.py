#!/usr/bin/env python3
"""Writes the seed inputs of monitor_fuzz, masterlink_fuzz and rtuslave_fuzz
into corpus-monitor/, corpus-masterlink/ and corpus-rtuslave/ (see the
input layouts at the top of MonitorFuzz.cpp, MasterLinkFuzz.cpp and
RtuSlaveFuzz.cpp). Run it again after changing them."""
import os

from rtu_frame import frame

HERE = os.path.dirname(os.path.abspath(__file__))


READ1 = frame([0x01, 0x03, 0x00, 0x00, 0x00, 0x04])
SET500 = frame([0x01, 0x04, 0x00, 0x00, 0xF4, 0x01])
STATUS1 = frame([0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00])
EXC = frame([0x01, 0x84, 0x01])


def write(folder, name, data):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# monitor_fuzz: format byte, then (control, value) pairs.
def paced(data, first_gap, mark_at=()):
    out = b""
    for i, b in enumerate(data):
        gap = first_gap if i == 0 else 6  # 6 x 97 us: about a character at 19200
        ctrl = gap | (0x80 if i in mark_at else 0)
        out += bytes([ctrl, b])
    return out


write("corpus-monitor", "poll_loop",
      bytes([2]) + paced(READ1, 0x3F) + paced(STATUS1, 0x3F) + paced(SET500, 0x3F) + paced(SET500, 0x3F))
write("corpus-monitor", "marked_bytes", bytes([1]) + paced(STATUS1, 0x3F, mark_at=(2, 5)))
write("corpus-monitor", "exception_and_noise",
      bytes([3]) + paced(SET500, 0x3F) + paced(b"\x5a\x13", 0x3F) + paced(EXC, 0x7F))
write("corpus-monitor", "flood", bytes([4]) + bytes([1, 0x55]) * 300)
write("corpus-monitor", "capture_text", b"# line 19200 8E1\n1000 01 03 FF! 00\n2000 0a\n")


# masterlink_fuzz: address, then operations.
def rx(data):
    return bytes([len(data)]) + data


wait = bytes([0x40 + 12])  # 12 x 151 us
write("corpus-masterlink", "status_exchange", bytes([1, 0x80]) + wait + rx(STATUS1) + wait * 3)
write("corpus-masterlink", "setpoint_echo", bytes([1, 0x81, 0xF4, 0x01]) + wait + rx(SET500) + wait * 3)
write("corpus-masterlink", "exception_then_timeout",
      bytes([1, 0x81, 0x00, 0x00]) + wait + rx(EXC) + wait * 3 + bytes([0x80]) + bytes([0x7F]) * 20)
write("corpus-masterlink", "split_and_late",
      bytes([0, 0x80]) + wait + rx(STATUS1[:5]) + wait + rx(STATUS1[5:]) + rx(READ1) + wait * 3)

# rtuslave_fuzz: station, faults, seed, then operations.
quiet = bytes([0x40 + 20])  # 20 x 211 us
write("corpus-rtuslave", "requests",
      bytes([0, 0, 1]) + rx(READ1) + quiet + bytes([0x80]) + rx(SET500) + quiet + bytes([0x80]))
write("corpus-rtuslave", "faults",
      bytes([0, 0x3F, 7]) + (rx(READ1) + quiet + bytes([0x80])) * 4)
write("corpus-rtuslave", "broadcast_and_bad",
      bytes([0, 0, 2]) + rx(frame([0x00, 0x04, 0x00, 0x00, 0x10, 0x00])) + quiet + rx(READ1[:-1] + b"\x00") + quiet
      + rx(frame([0x01, 0x06, 0x00, 0x01])) + quiet)

# Times that go back and jump on (the drivers' clocks never do; the cores
# must take it all the same).
write("corpus-monitor", "time_back_and_jump",
      bytes([2]) + paced(READ1[:4], 0x3F) + bytes([0x3D, 0x3F]) + paced(READ1[4:], 6)
      + paced(STATUS1, 0x3F) + bytes([0x7E, 0x10]) + paced(SET500, 6) + bytes([0x3D, 0x20]) + paced(EXC, 6))
write("corpus-masterlink", "time_back_and_jump",
      bytes([1, 0x80]) + wait + rx(STATUS1[:6]) + bytes([0x83, 0x30]) + rx(STATUS1[6:]) + wait * 3
      + bytes([0x80]) + bytes([0x82, 0x05]) + bytes([0x80]) + wait + rx(STATUS1))
write("corpus-rtuslave", "time_back_and_jump",
      bytes([0, 0, 1]) + rx(READ1[:5]) + bytes([0x82, 0x20]) + rx(READ1[5:]) + quiet + bytes([0x80])
      + bytes([0x81, 0x40]) + rx(SET500) + quiet + bytes([0x80]))

# liveline_fuzz: station, settings, then operations.
slice_ = bytes([0x7F])  # 63 x 151 us
listen = slice_ * 3     # past the 20 ms of listening
write("corpus-liveline", "poll_and_write",
      bytes([1, 0x02]) + listen + wait + rx(STATUS1) + wait * 2 + bytes([0x81, 0xF4, 0x01]) + wait * 2 + rx(SET500)
      + wait * 2 + rx(STATUS1) + wait * 2)
write("corpus-liveline", "another_master",
      bytes([1, 0x02]) + bytes([0x45]) + rx(frame([0x05, 0x03, 0x00, 0x00, 0x00, 0x04])) + listen
      + bytes([0x81, 0xF4, 0x01, 0x80]) + wait + rx(STATUS1) + wait * 2)
write("corpus-liveline", "late_answer",
      bytes([1, 0x12]) + bytes([0x45]) + rx(STATUS1) + listen + wait + rx(STATUS1) + wait * 2)
write("corpus-liveline", "late_echo",
      bytes([1, 0x22]) + bytes([0x45]) + rx(frame([0x01, 0x04, 0x00, 0x00, 0xC2, 0x01])) + listen + wait + rx(STATUS1))
write("corpus-liveline", "handoff_and_back",
      bytes([1, 0x02]) + listen + bytes([0x82, 0x81, 0x10, 0x00]) + wait + rx(STATUS1) + wait * 2
      + bytes([0x86, 0x40, 0x84]) + wait * 2 + rx(STATUS1) + wait)
write("corpus-liveline", "stop_in_flight",
      bytes([1, 0x0A]) + wait + bytes([0x81, 0x00, 0x00]) + wait * 2 + bytes([0x85]) + rx(STATUS1) + wait * 3)
write("corpus-liveline", "time_back_jump_and_loss",
      bytes([1, 0x02]) + listen + wait + rx(STATUS1[:7]) + bytes([0x87, 0x20]) + rx(STATUS1[7:])
      + bytes([0x86, 0x30]) + wait + bytes([0x87, 0xFF]) + rx(STATUS1) + bytes([0x88]))
