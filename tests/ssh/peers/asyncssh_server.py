#!/usr/bin/python3
"""SSH-2 server on asyncssh (stock library) for the SSH tests, 127.0.0.1 only.
Offers exactly the algorithms named; --version sets its software version
(a version the client takes for an old OpenSSH makes it send the old
group-exchange request, which asyncssh answers). Writes its port to
--port-file once it listens."""
import argparse, asyncio, os, sys, warnings
sys.path.insert(0, '/usr/lib/python3/dist-packages'); warnings.filterwarnings('ignore')
import asyncssh
ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True)
ap.add_argument('--hostkey-rsa', required=True); ap.add_argument('--hostkey-dss', required=True)
ap.add_argument('--hostkey-ed25519'); ap.add_argument('--hostkey-ecdsa256')
ap.add_argument('--hostkey-ecdsa384'); ap.add_argument('--hostkey-ecdsa521')
ap.add_argument('--kex', default='diffie-hellman-group-exchange-sha1')
ap.add_argument('--ciphers', default='aes128-cbc'); ap.add_argument('--macs', default='hmac-sha1')
ap.add_argument('--hostkeys', default='ssh-rsa'); ap.add_argument('--version', default='PeerAsyncssh_2.10')
ap.add_argument('--lifetime', type=int, default=600)
a = ap.parse_args()

class Server(asyncssh.SSHServer):
    def begin_auth(self, username): return True
    def password_auth_supported(self): return True
    def validate_password(self, u, p): return False

async def main():
    keys = {'ssh-rsa': a.hostkey_rsa, 'rsa-sha2-256': a.hostkey_rsa, 'rsa-sha2-512': a.hostkey_rsa,
            'ssh-dss': a.hostkey_dss, 'ssh-ed25519': a.hostkey_ed25519, 'ecdsa-sha2-nistp256': a.hostkey_ecdsa256,
            'ecdsa-sha2-nistp384': a.hostkey_ecdsa384, 'ecdsa-sha2-nistp521': a.hostkey_ecdsa521}
    srv = await asyncssh.create_server(
        Server, '127.0.0.1', 0,
        server_host_keys=sorted(set(keys[k] for k in a.hostkeys.split(','))),
        kex_algs=a.kex.split(','), encryption_algs=a.ciphers.split(','),
        mac_algs=a.macs.split(','), compression_algs=['none'],
        signature_algs=a.hostkeys.split(','), server_version=a.version)
    port = srv.sockets[0].getsockname()[1]
    with open(a.port_file + '.tmp', 'w') as f: f.write(str(port))
    os.rename(a.port_file + '.tmp', a.port_file)
    await asyncio.sleep(a.lifetime)

asyncio.run(main())
