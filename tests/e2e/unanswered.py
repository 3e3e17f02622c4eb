#!/usr/bin/python3
"""A port that takes no connection and refuses none: a listener whose queue
is full and that never accepts, so the kernel drops further attempts and a
connect to it stays in progress, as to a host that does not answer. Writes
the port to PORT-FILE and waits until it is killed.

  unanswered.py PORT-FILE
"""
import os
import socket
import sys
import time

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
port = listener.getsockname()[1]
fill = []
for _ in range(3):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    fill.append(s)
time.sleep(0.3)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(port))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    time.sleep(60)
