#!/usr/bin/python3
"""A dovecot serving POP3 on 127.0.0.1 for the mail tests, run as root.

  dovecot.py start DIR   makes DIR (config, users, certificates, one Maildir per user) and starts
                         dovecot on two free ports; prints "pop3=PORT pop3s=PORT" when it greets.
  dovecot.py stop DIR    stops that dovecot by the pid in DIR/run/master.pid.

Users u01 to u40 share the password in the environment variable BL_POP3_PASSWORD; user uNN keeps
its mail in DIR/home/uNN/Maildir (owned by nobody, as dovecot never reads mail as root). The port
on 127.0.0.1 offers STLS; the second port is POP3 over TLS. The server certificate (CN and
subjectAltName localhost) is signed by DIR/ca.pem; DIR/other-ca.pem is a CA that signed nothing.

When the environment variable BL_OAUTH_INTROSPECTION_URL is set, the users may also sign in with an
OAuth 2.0 access token (SASL XOAUTH2 and OAUTHBEARER): dovecot's oauth2 passdb asks that URL whether
the token is live and whose it is (token introspection, RFC 7662).

When the environment variable BL_DOVECOT_REUSE_PROCESSES is 1, dovecot keeps its login and POP3
processes and serves one session after another with them (its high-performance mode) instead of
starting two processes per session: a session then costs about 2.5 ms instead of 30, which a run
that signs in tens of thousands of times (scripts/memory-months.sh) needs.
"""
import os
import pwd
import grp
import signal
import socket
import subprocess
import sys
import time

USERS = ["u%02d" % i for i in range(1, 41)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for name in ("ca", "other-ca"):
        run("req", "-x509", "-new", *ec, "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem", "-days", "30",
            "-subj", f"/CN=Brisklane test {name}")
    run("req", "-new", *ec, "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=localhost")
    with open(f"{d}/server.ext", "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
        "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "30", "-extfile", f"{d}/server.ext")


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return s.recv(64).startswith(b"+OK")
    except OSError:
        return False


def start(d):
    d = os.path.abspath(d)
    nobody = pwd.getpwnam("nobody").pw_uid
    nogroup = grp.getgrnam("nogroup").gr_gid
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)
    for sub in ("run", "state", "home"):
        os.makedirs(f"{d}/{sub}", exist_ok=True)
    os.chmod(f"{d}/home", 0o755)
    password = os.environ.get("BL_POP3_PASSWORD", "test-pw")
    with open(f"{d}/users", "w") as f:
        for u in USERS:
            f.write(f"{u}:{{PLAIN}}{password}\n")
    # Read by dovecot's auth process, which runs as its own user.
    dovecot = pwd.getpwnam("dovecot")
    os.chown(f"{d}/users", dovecot.pw_uid, dovecot.pw_gid)
    os.chmod(f"{d}/users", 0o600)
    for u in USERS:
        for sub in ("", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"):
            path = f"{d}/home/{u}{sub}"
            os.makedirs(path, exist_ok=True)
            os.chown(path, nobody, nogroup)
    make_certificates(d)
    introspection = os.environ.get("BL_OAUTH_INTROSPECTION_URL", "")
    mechanisms = "plain"
    password_filter = ""
    oauth_passdb = ""
    if introspection:
        # USER/PASS goes through the PLAIN mechanism inside dovecot: passwords for it, tokens for
        # the other two.
        mechanisms = "plain xoauth2 oauthbearer"
        password_filter = "\n  mechanisms = plain"
        with open(f"{d}/oauth2.conf", "w") as f:
            f.write(f"introspection_url = {introspection}\nintrospection_mode = post\n"
                    "username_attribute = username\nactive_attribute = active\nactive_value = true\n")
        oauth_passdb = f"""passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {d}/oauth2.conf
}}
"""

    for attempt in range(5):
        pop3, pop3s = free_port(), free_port()
        reuse = ""
        if os.environ.get("BL_DOVECOT_REUSE_PROCESSES") == "1":
            reuse = """  service_count = 0
  process_min_avail = 1
}
service pop3 {
  service_count = 0
  process_min_avail = 2
"""
        with open(f"{d}/dovecot.conf", "w") as f:
            f.write(f"""protocols = pop3
listen = 127.0.0.1
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
ssl = yes
ssl_cert = <{d}/server.pem
ssl_key = <{d}/server.key
disable_plaintext_auth = no
auth_mechanisms = {mechanisms}
passdb {{
  driver = passwd-file{password_filter}
  args = scheme=PLAIN {d}/users
}}
{oauth_passdb}userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={d}/home/%u
}}
mail_location = maildir:~/Maildir
mail_uid = nobody
mail_gid = nogroup
pop3_uidl_format = %08Xu%08Xv
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {pop3}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {pop3s}
    ssl = yes
  }}
{reuse}}}
""")
        subprocess.run(["dovecot", "-c", f"{d}/dovecot.conf"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            if greets(pop3):
                print(f"pop3={pop3} pop3s={pop3s}")
                return 0
            time.sleep(0.05)
        stop(d)  # a port taken in between: try two others
    sys.stderr.write(open(f"{d}/dovecot.log").read() if os.path.exists(f"{d}/dovecot.log") else "no log\n")
    return 1


def stop(d):
    pidfile = f"{os.path.abspath(d)}/run/master.pid"
    try:
        pid = int(open(pidfile).read().strip())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    deadline = time.time() + 10
    while time.time() < deadline and alive(pid):
        time.sleep(0.05)
    return 0


def alive(pid):
    """True while the process runs; a zombie left for a parent that never reaps it counts as gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
