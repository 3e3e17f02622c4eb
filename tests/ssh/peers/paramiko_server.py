#!/usr/bin/python3
"""SSH-2 server on paramiko for the SSH tests, on 127.0.0.1 only.

Offers exactly the algorithms named on the command line, including the
ciphers stock paramiko lacks (blowfish-cbc, des-cbc, the rijndael names),
accepts one password for one user, and runs every exec request as an echo
of the channel's data. --rekey N starts a key re-exchange every N seconds.
--compress names the compression methods offered ("zlib", the delayed
"zlib@openssh.com", "none"), in order.
Writes its port to --port-file once it listens; ends after --lifetime.
"""
import argparse, os, socket, sys, threading, time, logging
sys.path.insert(0, '/usr/lib/python3/dist-packages')
import paramiko
from paramiko.transport import Transport as T
from cryptography.hazmat.primitives.ciphers import algorithms, modes

ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True)
ap.add_argument('--hostkey-rsa', required=True)
ap.add_argument('--hostkey-dss', required=True)
ap.add_argument('--hostkey-ed25519'); ap.add_argument('--hostkey-ecdsa256')
ap.add_argument('--kex', default='diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1')
ap.add_argument('--ciphers', default='aes128-cbc')
ap.add_argument('--macs', default='hmac-sha1')
ap.add_argument('--hostkeys', default='ssh-rsa')
ap.add_argument('--user', default='')
ap.add_argument('--password', default='')
ap.add_argument('--rekey', type=float, default=0)
ap.add_argument('--compress', default='none')
ap.add_argument('--lifetime', type=int, default=600)
ap.add_argument('--log')
a = ap.parse_args()
if a.log:
    logging.basicConfig(filename=a.log, level=logging.INFO)
log = logging.getLogger('peer')

# Ciphers paramiko does not have by itself.
T._cipher_info['blowfish-cbc'] = {'class': algorithms.Blowfish, 'mode': modes.CBC, 'block-size': 8, 'key-size': 16}
# Single DES: triple DES given an 8-byte key uses it three times.
T._cipher_info['des-cbc'] = {'class': algorithms.TripleDES, 'mode': modes.CBC, 'block-size': 8, 'key-size': 8}
for name, base in (('rijndael128-cbc', 'aes128-cbc'), ('rijndael192-cbc', 'aes192-cbc'),
                   ('rijndael256-cbc', 'aes256-cbc'), ('rijndael-cbc@lysator.liu.se', 'aes256-cbc')):
    T._cipher_info[name] = T._cipher_info[base]
T._preferred_ciphers = tuple(a.ciphers.split(','))
# paramiko raises an old-style request below 1024 and hashes the raised
# value; hash what was received instead.
_orig_old = paramiko.kex_gex.KexGex._parse_kexdh_gex_request_old
def _parse_old(self, m):
    pos = m.packet.tell(); n = m.get_int(); m.packet.seek(pos)
    _orig_old(self, m)
    self.preferred_bits = n
paramiko.kex_gex.KexGex._parse_kexdh_gex_request_old = _parse_old

rsa = paramiko.RSAKey(filename=a.hostkey_rsa)
keys = {'ssh-rsa': rsa, 'rsa-sha2-256': rsa, 'rsa-sha2-512': rsa, 'ssh-dss': paramiko.DSSKey(filename=a.hostkey_dss)}
if a.hostkey_ed25519: keys['ssh-ed25519'] = paramiko.Ed25519Key(filename=a.hostkey_ed25519)
if a.hostkey_ecdsa256: keys['ecdsa-sha2-nistp256'] = paramiko.ECDSAKey(filename=a.hostkey_ecdsa256)
if 'diffie-hellman-group-exchange' in a.kex:
    T.load_server_moduli()

class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, u): return 'password'
    def check_auth_password(self, u, p):
        return paramiko.AUTH_SUCCESSFUL if a.user and (u, p) == (a.user, a.password) else paramiko.AUTH_FAILED
    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == 'session' else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED
    def check_channel_exec_request(self, ch, cmd): return True

def echo(ch):
    total = 0
    while True:
        d = ch.recv(65536)
        if not d: break
        total += len(d); ch.sendall(d)
    log.info('echoed %d bytes', total)
    ch.send_exit_status(0); ch.shutdown_write(); ch.close()

def rekeyer(t):
    while t.is_active():
        time.sleep(a.rekey)
        try:
            t.renegotiate_keys(); log.info('re-exchange done')
        except Exception as e:
            log.info('re-exchange failed: %s', e); return

def handle(sock):
    t = paramiko.Transport(sock)
    t.local_version = 'SSH-2.0-PeerParamiko_2.12'
    so = t.get_security_options()
    so.kex = tuple(a.kex.split(',')); so.ciphers = tuple(a.ciphers.split(','))
    so.digests = tuple(a.macs.split(',')); so.compression = tuple(a.compress.split(','))
    for n in a.hostkeys.split(','):
        t.add_server_key(keys[n])
    t._preferred_keys = tuple(a.hostkeys.split(','))
    try:
        t.start_server(server=Server())
    except Exception as e:
        log.info('kex failed: %s', e); return
    log.info('kex done: %s %s %s compression %s/%s', t.local_cipher, t.local_mac, t.host_key_type,
             t.local_compression, t.remote_compression)
    if a.rekey:
        threading.Thread(target=rekeyer, args=(t,), daemon=True).start()
    while t.is_active():
        ch = t.accept(1)
        if ch is not None:
            threading.Thread(target=echo, args=(ch,), daemon=True).start()

ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', 0)); ls.listen(8); ls.settimeout(1)
with open(a.port_file + '.tmp', 'w') as f: f.write(str(ls.getsockname()[1]))
os.rename(a.port_file + '.tmp', a.port_file)
end = time.time() + a.lifetime
while time.time() < end:
    try: c, _ = ls.accept()
    except socket.timeout: continue
    threading.Thread(target=handle, args=(c,), daemon=True).start()
