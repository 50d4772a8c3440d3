#!/usr/bin/env python3
"""Test peer for RFC 2217 lines: pyserial's PortManager on a loopback socket,
with one of two stand-ins behind it.

  rfc2217_peer.py              a port under the test's hand (the default)
  rfc2217_peer.py --hayes      a Hayes modem with a caller on line

Prints "port N" once listening, then one line per thing it sees:
  baud N / datasize N / parity X / stopsize N / dtr 0|1 / rts 0|1 / break 0|1
                  a port setting the client made
  closed          the client went away (--hayes: "closed online|offline",
                  the modem still on line or not)
The peer ends when the client goes away or its standard input closes.

The port under the test's hand also prints
  data HEX        bytes the client sent (they are echoed back unless "echo 0")
and takes commands on standard input, one a line, each answered with "ok":
  dcd 0|1, cts 0|1, dsr 0|1, ri 0|1   move a modem line (and notify)
  send HEX        send these data bytes to the client
  echo 0|1        stop or resume echoing
  raw HEX         send bytes as they are (telnet commands included)
  close           drop the connection and end

The Hayes modem starts on line (DCD up) with a caller, sends no echo (E0)
and hangs up when DTR goes from on to off (&D2). In command mode it answers
ATH1 and ATH0 with OK; ATD... rings, then connects at 2400 and raises DCD,
and the same caller is on line again. The caller types when a prompt
appears on the screen:
  "(Y/n)"            Y and Enter
  "number to call:"  2125551234 and Enter
  "To Continue"      a blank
  "password:"        the password (--password, CALLBACK by default)
--hold PROMPT stops the caller at that prompt: nothing more is typed. It
also prints
  hangup          DTR dropped while on line: the call is ended
  cmd TEXT        a command line the modem took
  reply TEXT      what the modem answered (control characters cut)
  connect         the call back was answered: carrier up
  at PROMPT       the caller saw a prompt
  caller HEX      bytes the caller received
"""

import argparse
import os
import select
import socket
import sys
import time

import serial.rfc2217 as rfc2217


def say(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()


def _setting(name, report):
    attr = "_" + name

    def get(self):
        return getattr(self, attr)

    def put(self, value):
        was = getattr(self, attr)
        setattr(self, attr, value)
        say(report, value if not isinstance(value, bool) else int(value))
        self.changed(name, was, value)

    return property(get, put)


class Port:
    """The serial side PortManager drives; reports every setting it is given."""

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

    baudrate = _setting("baudrate", "baud")
    bytesize = _setting("bytesize", "datasize")
    parity = _setting("parity", "parity")
    stopbits = _setting("stopbits", "stopsize")
    dtr = _setting("dtr", "dtr")
    rts = _setting("rts", "rts")
    break_condition = _setting("break", "break")

    def changed(self, name, was, now):
        pass

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


class TestPort:
    """The port under the test's hand: echoes data, obeys standard input."""

    def __init__(self):
        self.port = Port()
        self.manager = None
        self.conn = None
        self.echo = True
        self.pending = b""

    def start(self, manager, conn):
        self.manager = manager
        self.conn = conn

    def timeout(self):
        return None

    def run_due(self):
        pass

    def from_client(self, data):
        payload = b"".join(self.manager.filter(data))
        if payload:
            say("data", payload.hex())
            if self.echo:
                self.conn.sendall(b"".join(self.manager.escape(payload)))

    def closed(self):
        say("closed")

    def command_input(self, chunk):
        """Commands from standard input; False to end."""
        self.pending += chunk
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            words = line.decode().split()
            if not words:
                continue
            cmd, arg = words[0], (words[1] if len(words) > 1 else "")
            if cmd in ("dcd", "cts", "dsr", "ri"):
                setattr(self.port, "cd" if cmd == "dcd" else cmd, arg == "1")
                self.manager.check_modem_lines()
            elif cmd == "send":
                self.conn.sendall(b"".join(self.manager.escape(bytes.fromhex(arg))))
            elif cmd == "raw":
                self.conn.sendall(bytes.fromhex(arg))
            elif cmd == "echo":
                self.echo = arg == "1"
            elif cmd == "close":
                self.conn.close()
                say("ok")
                return False
            say("ok")
        return True


class Caller:
    """Reads the screen and types at the prompts, in order."""

    def __init__(self, password, hold):
        self.script = [
            ("(Y/n)", "Y\r"),
            ("number to call:", "2125551234\r"),
            ("To Continue", " "),
            ("password:", password + "\r"),
        ]
        self.hold = hold
        self.held = False
        self.screen = b""
        self.seen = 0  # the screen up to here has been looked at for prompts

    def receive(self, data):
        """The door's bytes reach the caller; returns what the caller types."""
        say("caller", data.hex())
        self.screen += data
        typed = ""
        while self.script and not self.held:
            prompt, keys = self.script[0]
            at = self.screen.find(prompt.encode(), self.seen)
            if at < 0:
                break
            self.seen = at + len(prompt)
            self.script.pop(0)
            say("at", prompt)
            if prompt == self.hold:
                self.held = True
                break
            typed += keys
        return typed.encode()


class HayesPort(Port):
    def __init__(self, modem):
        super().__init__()
        self.modem = modem

    def changed(self, name, was, now):
        if name == "dtr" and was and not now:
            self.modem.dtr_dropped()


class Modem:
    RING_AFTER = 0.3
    CONNECT_AFTER = 1.3

    def __init__(self, caller):
        self.caller = caller
        self.port = HayesPort(self)
        self.manager = None
        self.online = True
        self.line = b""
        self.pending = b""  # data bytes of the door's last read, not yet taken
        self.events = []  # (when, what), in order

    def start(self, manager, conn):
        self.manager = manager

    def to_door(self, data):
        if data:
            self.manager.connection.write(b"".join(self.manager.escape(data)))

    def set_carrier(self, on):
        self.port.cd = on
        self.manager.check_modem_lines()

    def reply(self, text):
        say("reply", text)
        self.to_door(b"\r\n" + text.encode() + b"\r\n")

    def dtr_dropped(self):
        self.take_pending()  # what came before the drop went to the caller
        if self.online:
            self.online = False
            self.events = []
            say("hangup")
            self.set_carrier(False)

    def take_pending(self):
        data, self.pending = self.pending, b""
        if data:
            self.from_door(data)

    def from_client(self, data):
        # Settings take effect between the data bytes they came between.
        for byte in self.manager.filter(data):
            self.pending += byte
        self.take_pending()

    def from_door(self, data):
        if self.online:
            self.to_door(self.caller.receive(data))
            return
        for b in data:
            if b == 0x0D:
                self.command(self.line.decode("latin-1").strip())
                self.line = b""
            elif b != 0x0A and len(self.line) < 80:
                self.line += bytes([b])

    def command(self, text):
        if not text.upper().startswith("AT"):
            return
        say("cmd", text)
        if self.events:
            return  # dialing: the call goes on
        if text.upper().startswith("ATD"):
            now = time.monotonic()
            self.events = [(now + self.RING_AFTER, "ring"), (now + self.CONNECT_AFTER, "connect")]
        else:
            self.reply("OK")

    def timeout(self):
        if not self.events:
            return None
        return max(0.0, self.events[0][0] - time.monotonic())

    def run_due(self):
        while self.events and self.events[0][0] <= time.monotonic():
            _, what = self.events.pop(0)
            if what == "ring":
                self.reply("RINGING")
            else:
                self.reply("CONNECT 2400")
                self.online = True
                say("connect")
                self.set_carrier(True)

    def closed(self):
        say("closed", "online" if self.online else "offline")

    def command_input(self, chunk):
        return bool(chunk)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hayes", action="store_true")
    ap.add_argument("--password", default="CALLBACK")
    ap.add_argument("--hold", default="")
    args = ap.parse_args()
    peer = Modem(Caller(args.password, args.hold)) if args.hayes else TestPort()

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    say("port", srv.getsockname()[1])
    stdin = sys.stdin.fileno()
    ready, _, _ = select.select([srv, stdin], [], [])
    if srv not in ready:
        return
    conn, _ = srv.accept()
    srv.close()
    peer.start(rfc2217.PortManager(peer.port, Connection(conn)), conn)
    while True:
        ready, _, _ = select.select([conn, stdin], [], [], peer.timeout())
        peer.run_due()
        if conn in ready:
            try:
                data = conn.recv(4096)
            except OSError:
                data = b""
            if not data:
                peer.closed()
                return
            peer.from_client(data)
        if stdin in ready and not peer.command_input(os.read(stdin, 4096)):
            return


if __name__ == "__main__":
    main()
