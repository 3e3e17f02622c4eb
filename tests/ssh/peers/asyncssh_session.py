#!/usr/bin/python3
"""SSH-2 server on asyncssh (stock library) for the connection tests, on
127.0.0.1 only. Any user is in at once ("none" authentication). Every
session request is written to --log as one JSON object per line (pty with
its modes, env, shell/exec/subsystem, window changes, breaks, signals, the
bytes received), and the session runs one of these:

  shell            sends "READY\\r\\n", then echoes what it gets
  exec "cat"       echoes what it gets until EOF, then exit status 0
  exec "count"     at EOF writes "COUNT <bytes> <sha256>\\n", exit status 0
  exec "flood N"   writes N bytes (byte i is (i * 7 + i // 251) & 255), exit 0
  exec "echo T"    writes T and a newline, exit status 0
  exec "exit N"    exit status N
  exec "signal S"  exits on signal S with a core dump and a message
  anything else    refused

--window and --max-pktsize set what the server announces for its channels
(asyncssh sends 4294967295 and 0 when asked). Writes its port to
--port-file once it listens."""
import argparse, asyncio, hashlib, json, os, sys, warnings
sys.path.insert(0, '/usr/lib/python3/dist-packages'); warnings.filterwarnings('ignore')
import asyncssh

ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True)
ap.add_argument('--hostkey-rsa', required=True)
ap.add_argument('--log', required=True)
ap.add_argument('--window', type=int, default=2 * 1024 * 1024)
ap.add_argument('--max-pktsize', type=int, default=32768)
ap.add_argument('--lifetime', type=int, default=600)
a = ap.parse_args()

logf = open(a.log, 'a', buffering=1)
def log(**kw): logf.write(json.dumps(kw) + '\n')

def pattern(start, n):
    return bytes(((i * 7 + i // 251) & 255) for i in range(start, start + n))

class Session(asyncssh.SSHServerSession):
    def connection_made(self, chan):
        self.chan = chan; self.mode = None; self.count = 0; self.sha = hashlib.sha256()
        self.flood_left = 0; self.flood_pos = 0; self.paused = False
    def pty_requested(self, term, size, modes):
        log(ev='pty', term=term, size=list(size), modes={str(k): v for k, v in modes.items()}); return True
    def shell_requested(self):
        log(ev='shell'); self.mode = 'shell'; return True
    def exec_requested(self, command):
        log(ev='exec', command=command)
        word = command.split(' ', 1)
        if word[0] not in ('cat', 'count', 'flood', 'echo', 'exit', 'signal'): return False
        self.mode = command; return True
    def subsystem_requested(self, name):
        log(ev='subsystem', name=name)
        if name != 'echo': return False
        self.mode = 'cat'; return True
    def session_started(self):
        log(ev='started', env=dict(self.chan.get_environment()))
        cmd = self.mode.split(' ', 1)
        if cmd[0] == 'shell': self.chan.write(b'READY\r\n')
        elif cmd[0] == 'echo': self.chan.write(cmd[1].encode() + b'\n'); self.chan.exit(0)
        elif cmd[0] == 'exit': self.chan.exit(int(cmd[1]))
        elif cmd[0] == 'signal': self.chan.exit_with_signal(cmd[1], True, 'bye now', 'en')
        elif cmd[0] == 'flood': self.flood_left = int(cmd[1]); self.pump()
    def pump(self):
        while self.flood_left > 0 and not self.paused:
            n = min(self.flood_left, 65536)
            self.chan.write(pattern(self.flood_pos, n)); self.flood_pos += n; self.flood_left -= n
        if self.flood_left == 0 and self.mode and self.mode.startswith('flood'):
            self.mode = 'done'; log(ev='flooded', bytes=self.flood_pos); self.chan.exit(0)
    def pause_writing(self): self.paused = True
    def resume_writing(self):
        self.paused = False
        if self.flood_left: self.pump()
    def data_received(self, data, datatype):
        self.count += len(data); self.sha.update(data)
        if self.mode in ('shell', 'cat'): self.chan.write(data)
    def eof_received(self):
        log(ev='eof', bytes=self.count)
        if self.mode == 'count':
            self.chan.write(('COUNT %d %s\n' % (self.count, self.sha.hexdigest())).encode())
        if self.mode in ('cat', 'count'): self.chan.exit(0)
        return True
    def terminal_size_changed(self, w, h, pw, ph): log(ev='window-change', size=[w, h, pw, ph])
    def break_received(self, msec): log(ev='break', msec=msec); return True
    def signal_received(self, signal): log(ev='signal', name=signal)
    def connection_lost(self, exc): log(ev='closed', bytes=self.count)

class Server(asyncssh.SSHServer):
    def begin_auth(self, username): log(ev='user', name=username); return False
    def session_requested(self): return Session()

async def main():
    srv = await asyncssh.create_server(
        Server, '127.0.0.1', 0, server_host_keys=[a.hostkey_rsa], reuse_address=True,
        kex_algs=['diffie-hellman-group1-sha1', 'diffie-hellman-group-exchange-sha1'],
        encryption_algs=['aes128-cbc', 'aes256-cbc'], mac_algs=['hmac-sha1'],
        compression_algs=['none'], signature_algs=['ssh-rsa'], encoding=None,
        window=a.window, max_pktsize=a.max_pktsize, server_version='PeerAsyncssh_2.10')
    port = srv.sockets[0].getsockname()[1]
    with open(a.port_file + '.tmp', 'w') as f: f.write(str(port))
    os.rename(a.port_file + '.tmp', a.port_file)
    await asyncio.sleep(a.lifetime)

asyncio.run(main())
