#!/usr/bin/env python3
"""Sends request messages to a host over WebSocket, one text frame each, and prints each reply on a line of its own.

    ws_request.py <port> <message>...    a message "stop" sends the two-byte frame that ends the service

A native client, as a newcomer's script would be: no Origin header, one connection for all the messages.
"""
import base64
import os
import socket
import struct
import sys


def frame(opcode, payload):
    """A masked client frame."""
    mask = os.urandom(4)
    header = bytes([0x80 | opcode])
    if len(payload) < 126:
        header += bytes([0x80 | len(payload)])
    elif len(payload) < 1 << 16:
        header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the host closed the connection")
        data += chunk
    return data


def read_message(sock):
    """The next text or binary message, its fragments joined; pings are answered, anything else is an error."""
    message = b""
    while True:
        first, second = read_exactly(sock, 2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", read_exactly(sock, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", read_exactly(sock, 8))[0]
        payload = read_exactly(sock, length)
        opcode = first & 0x0F
        if opcode == 0x9:
            sock.sendall(frame(0xA, payload))
            continue
        if opcode == 0x8:
            raise ConnectionError("the host closed the connection")
        message += payload
        if first & 0x80:
            return message.decode("utf-8")


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: ws_request.py <port> <message>...")
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port), timeout=120)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: localhost:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += read_exactly(sock, 1)
    status = answer.split(b"\r\n", 1)[0]
    if b" 101 " not in status + b" ":
        sys.exit(f"ws_request: the host refused the upgrade: {status.decode(errors='replace')}")
    for message in sys.argv[2:]:
        if message == "stop":
            sock.sendall(frame(0x1, b"-"))
            continue
        sock.sendall(frame(0x1, message.encode("utf-8")))
        print(read_message(sock), flush=True)
    sock.close()


if __name__ == "__main__":
    main()
