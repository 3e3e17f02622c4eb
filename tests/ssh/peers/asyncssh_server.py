#!/usr/bin/python3
"""SSH-2 server on asyncssh (stock library) for the SSH tests, 127.0.0.1 only.
Offers exactly the algorithms named; --version sets its software version
(a version the client takes for an old OpenSSH makes it send the old
group-exchange request, which asyncssh answers). With --user and
--password it accepts that login and runs every exec request as an echo of
the channel's data; --compress names the compression methods offered, in
order; --rekey-bytes re-exchanges keys after that many bytes. Writes its
port to --port-file once it listens."""
import argparse, asyncio, logging, os, sys, warnings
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
ap.add_argument('--user', default=''); ap.add_argument('--password', default='')
ap.add_argument('--compress', default='none'); ap.add_argument('--rekey-bytes', type=int, default=0)
ap.add_argument('--lifetime', type=int, default=600); ap.add_argument('--log')
a = ap.parse_args()
if a.log:
    logging.basicConfig(filename=a.log, level=logging.INFO)
log = logging.getLogger('peer')

class Server(asyncssh.SSHServer):
    def begin_auth(self, username): return True
    def password_auth_supported(self): return True
    def validate_password(self, u, p): return bool(a.user) and (u, p) == (a.user, a.password)

async def echo(process):
    total = 0
    while True:
        d = await process.stdin.read(65536)
        if not d: break
        total += len(d); process.stdout.write(d); await process.stdout.drain()
    log.info('echoed %d bytes, compression %s/%s', total, process.get_extra_info('send_compression'),
             process.get_extra_info('recv_compression'))
    process.exit(0)

async def main():
    keys = {'ssh-rsa': a.hostkey_rsa, 'rsa-sha2-256': a.hostkey_rsa, 'rsa-sha2-512': a.hostkey_rsa,
            'ssh-dss': a.hostkey_dss, 'ssh-ed25519': a.hostkey_ed25519, 'ecdsa-sha2-nistp256': a.hostkey_ecdsa256,
            'ecdsa-sha2-nistp384': a.hostkey_ecdsa384, 'ecdsa-sha2-nistp521': a.hostkey_ecdsa521}
    extra = {'rekey_bytes': a.rekey_bytes} if a.rekey_bytes else {}
    srv = await asyncssh.create_server(
        Server, '127.0.0.1', 0,
        server_host_keys=sorted(set(keys[k] for k in a.hostkeys.split(','))),
        kex_algs=a.kex.split(','), encryption_algs=a.ciphers.split(','),
        mac_algs=a.macs.split(','), compression_algs=a.compress.split(','),
        signature_algs=a.hostkeys.split(','), server_version=a.version,
        process_factory=echo, encoding=None, allow_pty=False, agent_forwarding=False,
        x11_forwarding=False, **extra)
    port = srv.sockets[0].getsockname()[1]
    with open(a.port_file + '.tmp', 'w') as f: f.write(str(port))
    os.rename(a.port_file + '.tmp', a.port_file)
    await asyncio.sleep(a.lifetime)

asyncio.run(main())
