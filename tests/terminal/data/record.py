#!/usr/bin/env python3
"""Records what a program writes to an 80x24 pseudo-terminal, for the emulator tests.

usage: record.py OUT COMMAND [KEYS...]
Each KEYS argument is typed 0.6 s after the previous one (Python escapes allowed).
"""
import fcntl, os, pty, select, struct, sys, termios, time

out, command, keys = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", COLUMNS="80", LINES="24")
    os.execvp("sh", ["sh", "-c", command])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
data = bytearray()
pending = [k.encode().decode("unicode_escape").encode("latin-1") for k in keys]
next_key = time.time() + 0.6
while True:
    r, _, _ = select.select([fd], [], [], 0.05)
    if r:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    if pending and time.time() >= next_key:
        os.write(fd, pending.pop(0))
        next_key = time.time() + 0.6
os.waitpid(pid, 0)
open(out, "wb").write(bytes(data))
print(out, len(data), "bytes")
