"""Modbus RTU frames for the corpus scripts: a body with its CRC-16/MODBUS."""


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def frame(body):
    return bytes(body) + crc16(body)
