"""What SSH costs the window: the flood of window_flood.py (mixed terminal
output) into ravok.exe under Wine, once from a raw loopback peer and once
from OpenSSH's sshd (`cat` of the same bytes after the password login of
the test user, no pseudo-terminal), in the same run. Each is timed from the
start of the stream (the peer's first send; the key that lets the remote
`cat` go) until the screen shows the end. Prints both rates and SSH's share
of raw's: 1.0 means SSH costs the window nothing. Needs root (sshd).

  bench/frontend/ssh_window_flood.sh [MEGABYTES] [CIPHER] [REPEATS]
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "lib"))
from ravok_window import TMP, Program, raw_session, finish  # noqa: E402
from window_flood import MAGENTA, flood_ravok, make_data, wait_colour  # noqa: E402

USER, PASSWORD = "peertest", "peertest-pw"


def sshd_start(cipher):
    keys = os.path.join(TMP, "host_rsa")
    if not os.path.exists(keys):
        subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", keys], check=True)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    conf = os.path.join(TMP, "sshd.conf")
    with open(conf, "w") as f:
        f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s\nAllowUsers %s\n"
                "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1\n"
                "HostKeyAlgorithms +ssh-rsa\nCiphers %s\nMACs hmac-sha1\nPasswordAuthentication yes\n"
                "PidFile none\nUsePAM no\nLogLevel ERROR\n" % (port, keys, USER, cipher))
    os.makedirs("/run/sshd", exist_ok=True)
    proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(1)
    return proc, port, keys


def host_key_text(keyfile):
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    from cryptography.hazmat.primitives import serialization
    k = serialization.load_pem_private_key(open(keyfile, "rb").read(), None).public_key().public_numbers()
    return "0x%x,0x%x" % (k.e, k.n)


def flood_ssh(data, cipher):
    subprocess.run("id %s >/dev/null 2>&1 || useradd -m -s /bin/bash %s; echo %s:%s | chpasswd"
                   % (USER, USER, USER, PASSWORD), shell=True, check=True)
    os.chmod(TMP, 0o755)
    path = os.path.join(TMP, "flood.bin")
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)
    sshd, port, keys = sshd_start(cipher)
    try:
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Quenmoor\\Ravok\\SshHostKeys", "/v",
                        "rsa2@%d:127.0.0.1" % port, "/t", "REG_SZ", "/d", host_key_text(keys), "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        title = "bench-ssh-flood-%d" % os.getpid()
        # The same window settings as the raw run; the command waits for one
        # key before it sends, and stays so that the window does.
        raw_session("benchsshflood", port, WinTitle=title, ScrollbackLines=2000, Protocol="ssh",
                    UserName=USER, NoPTY=1, RemoteCommand="head -c 1 >/dev/null; cat %s; sleep 600" % path)
        prog = Program("benchsshflood", title, ["-load", "benchsshflood", "-pw", PASSWORD])
        if not prog.ok:
            print("ssh: no window")
            return None
        prog.activate()
        time.sleep(4)  # the login
        start = time.time()
        prog.key("x")
        shown = wait_colour(prog.wid, MAGENTA, start + 600, os.path.join(TMP, "ssh-flood.png"))
        prog.close()
        return shown - start if shown else None
    finally:
        os.killpg(sshd.pid, 15)
        sshd.wait(5)


def best(times):
    times = [t for t in times if t]
    return min(times) if times else None


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    cipher = sys.argv[2] if len(sys.argv) > 2 else "aes128-cbc"
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    data = make_data(megabytes)
    mb = len(data) / 1e6
    # Taken in turns, the best of each: the machine's other load comes and goes.
    raws, sshs = [], []
    for _ in range(repeats):
        raws.append(flood_ravok(data)[0])
        sshs.append(flood_ssh(data, cipher))
    t_raw, t_ssh = best(raws), best(sshs)
    print("runs (s): raw %s, SSH %s" % (" ".join("%.2f" % t for t in raws if t), " ".join("%.2f" % t for t in sshs if t)))
    print("flood: %.1f MB of mixed output into the window" % mb)
    if t_raw:
        print("raw session:          %.2f s, %.1f MB/s" % (t_raw, mb / t_raw))
    if t_ssh:
        print("SSH (%s, hmac-sha1): %.2f s, %.1f MB/s" % (cipher, t_ssh, mb / t_ssh))
    if t_raw and t_ssh:
        print("SSH's rate as a share of raw's: %.2f (SSH costs the window %.0f%%)"
              % (t_raw / t_ssh, max(0.0, 100 * (1 - t_raw / t_ssh))))


if __name__ == "__main__":
    main()
    finish()
