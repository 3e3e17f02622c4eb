#!/usr/bin/python3
"""A raw TCP test server for the end-to-end runs.

Listens on 127.0.0.1 (port 0 unless --port), writes the port to --port-file,
appends every byte received to --log, sends --greeting to each connection,
and obeys lines appended to the control file (PORT-FILE with .ctl instead of
.port): "send TEXT" (Python escapes allowed), "close", "reset", "flood N"
(N megabytes of terminal output), "quit". With --close-at-once it closes
every connection as soon as it has taken it.
"""
import argparse, os, select, socket, struct, sys, time

ap = argparse.ArgumentParser()
ap.add_argument('--port-file')
ap.add_argument('--log')
ap.add_argument('--dump-flood', nargs=2, metavar=('MB', 'FILE'),
                help='write the bytes "flood MB" sends to FILE and exit')
ap.add_argument('--port', type=int, default=0)
ap.add_argument('--greeting', default='')
ap.add_argument('--echo', action='store_true')
ap.add_argument('--close-at-once', action='store_true',
                help='take each connection and close it before sending anything')
args = ap.parse_args()

def flood(n_mb):
    line = 0
    chunks = []
    total = 0
    while total < n_mb * 1024 * 1024:
        k = line % 3
        if k == 0:
            s = ('plain line %08d of the flood: the quick brown fox jumps\r\n' % line)
        elif k == 1:
            s = '\x1b[01;34mdir%05d\x1b[0m  \x1b[01;32mexe%05d\x1b[0m  file%05d\r\n' % (line, line, line)
        else:
            s = '\x1b[H\x1b[2Jredraw %d\x1b[10;10H\x1b[7mstatus\x1b[m\r\n' % line if line % 97 == 2 else 'text %d\r\n' % line
        b = s.encode()
        chunks.append(b)
        total += len(b)
        line += 1
    return b''.join(chunks)


if args.dump_flood:
    open(args.dump_flood[1], 'wb').write(flood(int(args.dump_flood[0])))
    sys.exit(0)

ctl_path = args.port_file.rsplit('.', 1)[0] + '.ctl'
open(ctl_path, 'a').close()
ctl_pos = 0

lsock = socket.socket()
lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
lsock.bind(('127.0.0.1', args.port))
lsock.listen(8)
with open(args.port_file + '.tmp', 'w') as f:
    f.write(str(lsock.getsockname()[1]))
os.rename(args.port_file + '.tmp', args.port_file)

log = open(args.log, 'ab', buffering=0)
conns = []
outq = {}


def unescape(s):
    return s.encode('latin-1').decode('unicode_escape').encode('latin-1')


while True:
    rl = [lsock] + conns
    wl = [c for c in conns if outq.get(c)]
    r, w, _ = select.select(rl, wl, [], 0.05)
    for s in r:
        if s is lsock:
            c, _ = lsock.accept()
            if args.close_at_once:
                # Its end at once, in order; what the client says is still
                # read (closing over unread bytes would be a reset).
                print('connection', flush=True)
                c.shutdown(socket.SHUT_WR)
                c.setblocking(False)
                conns.append(c)
                outq[c] = bytearray()
                continue
            c.setblocking(False)
            conns.append(c)
            outq[c] = bytearray(unescape(args.greeting))
            print('connection', flush=True)
            continue
        try:
            data = s.recv(65536)
        except OSError:
            data = b''
        if not data:
            conns.remove(s)
            outq.pop(s, None)
            s.close()
            continue
        log.write(data)
        if args.echo:
            outq[s] += data
    for s in w:
        try:
            n = s.send(outq[s][:65536])
            del outq[s][:n]
        except OSError:
            pass
    with open(ctl_path) as f:
        f.seek(ctl_pos)
        cmds = f.readlines()
        ctl_pos = f.tell()
    for cmd in cmds:
        cmd = cmd.rstrip('\n')
        verb, _, rest = cmd.partition(' ')
        if verb == 'send':
            for c in conns:
                outq[c] += unescape(rest)
        elif verb == 'flood':
            data = flood(int(rest))
            for c in conns:
                outq[c] += data
        elif verb in ('close', 'reset'):
            for c in conns:
                if verb == 'reset':
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                c.close()
            conns = []
            outq = {}
        elif verb == 'quit':
            sys.exit(0)
