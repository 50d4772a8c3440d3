#!/usr/bin/env python3
"""A Hayes modem with a caller on line, behind pyserial's RFC 2217 server on
a loopback socket: what a door on a network serial port talks to.

The modem starts on line (DCD up) with a caller, sends no echo (E0) and
hangs up when DTR goes from on to off (&D2). In command mode it answers
ATH1 and ATH0 with OK; ATD... rings, then connects at 2400 and raises DCD,
and the same caller is on line again. The caller types when a prompt
appears on the screen:
  "(Y/n)"            Y and Enter
  "number to call:"  2125551234 and Enter
  "To Continue"      a blank
  "password:"        the password (--password, CALLBACK by default)
--hold PROMPT stops the caller at that prompt: nothing more is typed.

Prints "port N" once listening, then one line per thing it sees:
  dtr 0|1 / rts 0|1 / baud N   a port setting the door made
  hangup                       DTR dropped while on line: the call is ended
  cmd TEXT                     a command line the modem took
  reply TEXT                   what the modem answered (control characters cut)
  connect                      the call back was answered: carrier up
  at PROMPT                    the caller saw a prompt
  caller HEX                   bytes the caller received
  closed online|offline        the door went away, the modem still on line or not
The peer ends when the door goes away or its standard input closes.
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


class Port:
    """The serial side PortManager drives: the modem's end of the cable."""

    def __init__(self, modem):
        self.modem = modem
        self.cts = True
        self.dsr = True
        self.ri = False
        self.cd = True
        self.xonxoff = False
        self.rtscts = False
        self._baudrate = 9600
        self.bytesize = 8
        self.parity = "N"
        self.stopbits = 1
        self.break_condition = False
        self._dtr = False
        self._rts = False

    @property
    def baudrate(self):
        return self._baudrate

    @baudrate.setter
    def baudrate(self, value):
        self._baudrate = value
        say("baud", value)

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, value):
        was = self._dtr
        self._dtr = bool(value)
        say("dtr", int(self._dtr))
        if was and not self._dtr:
            self.modem.dtr_dropped()

    @property
    def rts(self):
        return self._rts

    @rts.setter
    def rts(self, value):
        self._rts = bool(value)
        say("rts", int(self._rts))

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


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


class Modem:
    RING_AFTER = 0.3
    CONNECT_AFTER = 1.3

    def __init__(self, caller):
        self.caller = caller
        self.port = Port(self)
        self.manager = None
        self.online = True
        self.line = b""
        self.pending = b""  # data bytes of the door's last read, not yet taken
        self.events = []  # (when, what), in order

    def attach(self, manager):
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--password", default="CALLBACK")
    ap.add_argument("--hold", default="")
    args = ap.parse_args()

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
    modem = Modem(Caller(args.password, args.hold))
    manager = rfc2217.PortManager(modem.port, Connection(conn))
    modem.attach(manager)
    while True:
        ready, _, _ = select.select([conn, stdin], [], [], modem.timeout())
        modem.run_due()
        if conn in ready:
            try:
                data = conn.recv(4096)
            except OSError:
                data = b""
            if not data:
                say("closed", "online" if modem.online else "offline")
                return
            # Settings take effect between the data bytes they came between.
            for byte in manager.filter(data):
                modem.pending += byte
            modem.take_pending()
        if stdin in ready and not os.read(stdin, 4096):
            return


if __name__ == "__main__":
    main()
