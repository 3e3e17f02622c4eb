#!/usr/bin/python3
"""SSH-2 server on asyncssh for the authentication tests: what sshd will not
do on demand. One --scenario per run:
  none           accepts the user without any method
  kbdint         two chosen prompts (the first echoed) in one request
  kbdint-at-once keyboard-interactive accepted without a single prompt
  banner         a banner with control characters, then the password
  passwd-change  the password "old-pw" must be changed (to "new-pw")
  agent-banner   public keys from --authorized; a banner comes between each
                 offer and its answer
What the server saw goes to --log, one line each. Writes its port to
--port-file once it listens; 127.0.0.1 only."""
import argparse, asyncio, os, sys, warnings
sys.path.insert(0, '/usr/lib/python3/dist-packages'); warnings.filterwarnings('ignore')
import asyncssh
ap = argparse.ArgumentParser()
ap.add_argument('--port-file', required=True)
ap.add_argument('--hostkey-rsa', required=True)
ap.add_argument('--scenario', required=True)
ap.add_argument('--log', required=True)
ap.add_argument('--authorized', default='')
ap.add_argument('--lifetime', type=int, default=600)
a = ap.parse_args()
logf = open(a.log, 'a', buffering=1)
def note(s): logf.write(s + '\n')

class Server(asyncssh.SSHServer):
    def connection_made(self, conn): self.conn = conn
    def begin_auth(self, username):
        note('user ' + username)
        if a.scenario == 'banner':
            self.conn.send_auth_banner('Welcome\x1b]0;owned\x07\x1b[2J to the test\n')
        return a.scenario != 'none'
    def password_auth_supported(self): return a.scenario in ('banner', 'passwd-change')
    def validate_password(self, username, password):
        note('password ' + password)
        if a.scenario == 'passwd-change' and password == 'old-pw':
            raise asyncssh.PasswordChangeRequired('Your password has expired')
        return password == 'peertest-pw'
    def change_password(self, username, old, new):
        note('change %s %s' % (old, new))
        return old == 'old-pw' and new == 'new-pw'
    def kbdint_auth_supported(self): return a.scenario in ('kbdint', 'kbdint-at-once')
    def get_kbdint_challenge(self, username, lang, submethods):
        if a.scenario == 'kbdint-at-once':
            note('kbdint at once')
            return True
        return ('Chosen', 'Answer both\x1b[2J', '', [('Code one: ', True), ('Code two: ', False)])
    def validate_kbdint_response(self, username, responses):
        note('responses ' + ','.join(responses))
        return list(responses) == ['one', 'two']
    def public_key_auth_supported(self): return a.scenario == 'agent-banner'
    def validate_public_key(self, username, key):
        self.conn.send_auth_banner('About a key\n')
        ok = key.export_public_key('openssh').split()[1] in allowed
        note('key %s %s' % (key.get_algorithm(), 'allowed' if ok else 'refused'))
        return ok

allowed = set()
if a.authorized:
    for line in open(a.authorized):
        if line.strip(): allowed.add(line.split()[1].encode())

async def main():
    srv = await asyncssh.create_server(
        Server, '127.0.0.1', 0, server_host_keys=[a.hostkey_rsa],
        kex_algs=['diffie-hellman-group-exchange-sha1'], encryption_algs=['aes128-cbc'],
        mac_algs=['hmac-sha1'], compression_algs=['none'], signature_algs=['ssh-rsa'],
        x509_trusted_certs=None)
    port = srv.sockets[0].getsockname()[1]
    with open(a.port_file + '.tmp', 'w') as f: f.write(str(port))
    os.rename(a.port_file + '.tmp', a.port_file)
    await asyncio.sleep(a.lifetime)

asyncio.run(main())
