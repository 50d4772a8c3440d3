#!/usr/bin/env python3
"""Test peer for the RFC 2217 line: pyserial's PortManager on a loopback
socket, with a stand-in modem behind it.

Prints "port N" once listening, then one line per thing it sees:
  baud N / datasize N / parity X / stopsize N / dtr 0|1 / rts 0|1 / break 0|1
  data HEX        bytes the client sent (they are echoed back unless "echo 0")
  closed          the client went away
Commands on standard input, one a line, each answered with "ok":
  dcd 0|1, cts 0|1, dsr 0|1, ri 0|1   move a modem line (and notify)
  send HEX        send these data bytes to the client
  echo 0|1        stop or resume echoing
  raw HEX         send bytes as they are (telnet commands included)
  close           drop the connection and end
"""

import os
import select
import socket
import sys

import serial.rfc2217 as rfc2217


def say(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()


class Modem:
    """What PortManager drives; reports every setting it is given."""

    def __init__(self):
        self.cts = True
        self.dsr = True
        self.ri = False
        self.cd = True
        self.xonxoff = False
        self.rtscts = False
        self._baudrate = 9600
        self._bytesize = 8
        self._parity = "N"
        self._stopbits = 1
        self._dtr = False
        self._rts = False
        self._break = False

    def _setting(name, report):
        attr = "_" + name

        def get(self):
            return getattr(self, attr)

        def put(self, value):
            setattr(self, attr, value)
            say(report, value if not isinstance(value, bool) else int(value))

        return property(get, put)

    baudrate = _setting("baudrate", "baud")
    bytesize = _setting("bytesize", "datasize")
    parity = _setting("parity", "parity")
    stopbits = _setting("stopbits", "stopsize")
    dtr = _setting("dtr", "dtr")
    rts = _setting("rts", "rts")
    break_condition = _setting("break", "break")

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def main():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    say("port", srv.getsockname()[1])
    conn, _ = srv.accept()
    srv.close()
    modem = Modem()
    manager = rfc2217.PortManager(modem, Connection(conn))
    echo = True
    stdin = sys.stdin.fileno()
    pending = b""
    while True:
        ready, _, _ = select.select([conn, stdin], [], [])
        if conn in ready:
            try:
                data = conn.recv(4096)
            except OSError:
                data = b""
            if not data:
                say("closed")
                return
            payload = b"".join(manager.filter(data))
            if payload:
                say("data", payload.hex())
                if echo:
                    conn.sendall(b"".join(manager.escape(payload)))
        if stdin in ready:
            chunk = os.read(stdin, 4096)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if not words:
                    continue
                cmd, arg = words[0], (words[1] if len(words) > 1 else "")
                if cmd in ("dcd", "cts", "dsr", "ri"):
                    setattr(modem, "cd" if cmd == "dcd" else cmd, arg == "1")
                    manager.check_modem_lines()
                elif cmd == "send":
                    conn.sendall(b"".join(manager.escape(bytes.fromhex(arg))))
                elif cmd == "raw":
                    conn.sendall(bytes.fromhex(arg))
                elif cmd == "echo":
                    echo = arg == "1"
                elif cmd == "close":
                    conn.close()
                    say("ok")
                    return
                say("ok")


if __name__ == "__main__":
    main()
