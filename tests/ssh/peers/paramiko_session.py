#!/usr/bin/python3
"""SSH-2 server on paramiko for the connection tests, on 127.0.0.1 only.
Any user is in at once ("none" authentication). Two commands:

  exec "record"        writes every break and signal request, and the EOF,
                       to --log one per line ("break 0", "signal INT",
                       "eof"); at EOF exits with status 0
  exec "exit-signals"  sends exit-signal in the RFC 4254 layout (KILL,
                       "named") and in the older numeric one (15, core
                       dumped, "numbered"), then exit status 143

Writes its port to --port-file once it listens; ends after --lifetime."""
import argparse, os, socket, sys, threading, time
sys.path.insert(0, '/usr/lib/python3/dist-packages')
import paramiko
from paramiko.common import cMSG_CHANNEL_REQUEST
from paramiko.message import Message

ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True)
ap.add_argument('--hostkey-rsa', required=True)
ap.add_argument('--log', required=True)
ap.add_argument('--lifetime', type=int, default=600)
a = ap.parse_args()
logf = open(a.log, 'a', buffering=1)
key = paramiko.RSAKey(filename=a.hostkey_rsa)

# Break and signal requests are not the server interface's business in
# paramiko: note them on their way in, then let paramiko answer as usual.
_orig_request = paramiko.Channel._handle_request
def _request(self, m):
    pos = m.packet.tell()
    kind = m.get_text(); m.get_boolean()
    if kind == 'break': logf.write('break %d\n' % m.get_int())
    elif kind == 'signal': logf.write('signal %s\n' % m.get_text())
    m.packet.seek(pos)
    _orig_request(self, m)
paramiko.Transport._channel_handler_table[paramiko.common.MSG_CHANNEL_REQUEST] = _request

def request(ch, kind, fill):
    m = Message(); m.add_byte(cMSG_CHANNEL_REQUEST); m.add_int(ch.remote_chanid)
    m.add_string(kind); m.add_boolean(False); fill(m)
    ch.transport._send_user_message(m)

class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, u): return 'none'
    def check_auth_none(self, u): return paramiko.AUTH_SUCCESSFUL
    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == 'session' else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED
    def check_channel_pty_request(self, *args): return True
    def check_channel_exec_request(self, ch, cmd):
        cmd = cmd.decode()
        if cmd not in ('record', 'exit-signals'): return False
        threading.Thread(target=run, args=(ch, cmd), daemon=True).start()
        return True

def run(ch, cmd):
    time.sleep(0.05)  # let the exec reply go first
    if cmd == 'record':
        while ch.recv(65536): pass
        logf.write('eof\n')
    else:
        def named(m): m.add_string('KILL'); m.add_boolean(False); m.add_string('named'); m.add_string('en')
        def numbered(m): m.add_int(15); m.add_boolean(True); m.add_string('numbered'); m.add_string('')
        request(ch, 'exit-signal', named); request(ch, 'exit-signal', numbered)
        ch.send_exit_status(143); ch.shutdown_write(); ch.close(); return
    ch.send_exit_status(0); ch.shutdown_write(); ch.close()

def handle(sock):
    t = paramiko.Transport(sock)
    t.local_version = 'SSH-2.0-PeerParamiko_2.12'
    so = t.get_security_options()
    so.kex = ('diffie-hellman-group1-sha1',); so.ciphers = ('aes128-cbc',); so.digests = ('hmac-sha1',)
    so.compression = ('none',)
    t.add_server_key(key)
    try: t.start_server(server=Server())
    except Exception: return
    channels = []  # a channel no one holds is closed by paramiko
    while t.is_active():
        ch = t.accept(1)
        if ch is not None: channels.append(ch)

ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', 0)); ls.listen(8); ls.settimeout(1)
with open(a.port_file + '.tmp', 'w') as f: f.write(str(ls.getsockname()[1]))
os.rename(a.port_file + '.tmp', a.port_file)
end = time.time() + a.lifetime
while time.time() < end:
    try: c, _ = ls.accept()
    except socket.timeout: continue
    threading.Thread(target=handle, args=(c,), daemon=True).start()
