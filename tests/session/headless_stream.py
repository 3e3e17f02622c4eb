#!/usr/bin/python3
"""ravok-headless streams a long session's output instead of keeping it:
200 MB from a raw peer reach standard output whole, and the program's peak
resident size stays far below that.

  headless_stream.py RAVOK-HEADLESS [MEGABYTES] [LIMIT-MB]
"""
import resource
import socket
import subprocess
import sys
import threading

prog = sys.argv[1]
mb = int(sys.argv[2]) if len(sys.argv) > 2 else 200
limit_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 32

l = socket.socket()
l.bind(("127.0.0.1", 0))
l.listen(1)
p = subprocess.Popen([prog, "-raw", "127.0.0.1", "-P", str(l.getsockname()[1])],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
counted = [0]


def count():
    while True:
        b = p.stdout.read(1 << 20)
        if not b:
            return
        counted[0] += len(b)


reader = threading.Thread(target=count)
reader.start()
c, _ = l.accept()
block = (b"x" * 1023 + b"\n") * 1024
for _ in range(mb):
    c.sendall(block)
c.close()
rc = p.wait(120)
reader.join(60)
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print("%d MB streamed, %d bytes out, exit %d, peak resident size %.1f MB" % (mb, counted[0], rc, peak_mb))
sys.exit(0 if rc == 0 and counted[0] == mb << 20 and peak_mb < limit_mb else 1)
