#!/usr/bin/python3
"""A local OAuth 2.0 authorization server for the mail tests, Python's standard library only.

  oauth_server.py start DIR   makes a throw-away CA and a certificate for localhost in DIR
                              (oauth-ca.pem, oauth-server.pem), starts the server in the background and
                              prints "https=PORT http=PORT pid=PID" once both ports listen.
  oauth_server.py certificates DIR
                              makes only the CA and the certificate in DIR, for the tests' TLS front
                              (tests/support/TlsFront.h) in front of servers that speak plain text
  stop: kill PID (SIGTERM).

On the HTTPS port (127.0.0.1, certificate for the name localhost, signed by DIR/oauth-ca.pem):
  POST /token    grant_type=refresh_token (RFC 6749 section 6) and
                 grant_type=urn:ietf:params:oauth:grant-type:device_code (RFC 8628)
  POST /device   the device authorization request (RFC 8628 section 3.1)
On the plain HTTP port (127.0.0.1), for the mail servers and the tests:
  POST /introspect  token=...: {"active": true, "username": USER} for a live access token (dovecot's
                    oauth2 passdb and the SMTP test server ask here), {"active": false} otherwise
  POST /control     a JSON command, answered with JSON:
      {"op": "issue", "user": U}          a new refresh token for U: {"refresh_token": ...}
      {"op": "set", ...}                  "lifetime" (expires_in of new access tokens, seconds),
                                          "rotate" (every refresh grant returns a new refresh token and
                                          retires the old one), "silent" (the token endpoint reads the
                                          request and never answers), "drip" ("headers": both endpoints
                                          send their reply a byte every quarter of a second, which takes
                                          minutes; "body": the headers at once, then the body so; "": at
                                          once, as usual), "token_length" (characters of new
                                          access tokens), "client_id", "client_secret" (what the token
                                          endpoint requires; empty secret: none)
      {"op": "expire"}                    every access token issued so far is dead from now on (the
                                          client still believes it good)
      {"op": "revoke", "user": U}         every refresh token of U is revoked
      {"op": "device", "user": U, "answers": [...], "interval": N, "expires_in": N, "omit": [...]}
                                          the next device authorization: the token endpoint answers its
                                          polls with the listed errors in turn ("authorization_pending",
                                          "slow_down", "access_denied", "expired_token"), then with
                                          tokens for U
      {"op": "stats"}                     {"refresh_grants": [refresh tokens presented, in order],
                                           "device_polls": N, "device_requests": N}
"""
import http.server
import json
import os
import secrets
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
STATE = {
    "lifetime": 3600,
    "rotate": False,
    "silent": False,
    "drip": "",
    "token_length": 40,
    "client_id": "brisklane-test",
    "client_secret": "",
    "refresh": {},   # refresh token -> {"user", "live"}
    "access": {},    # access token -> {"user", "expires"}
    "device": {},    # device code -> {"user", "answers", "done"}
    "next_device": None,
    "refresh_grants": [],
    "device_polls": 0,
    "device_requests": 0,
}
RELEASE = threading.Event()  # set when the server stops: a silent answer ends then


def make_certificates(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", "-new", *ec, "-keyout", f"{d}/oauth-ca.key", "-out", f"{d}/oauth-ca.pem", "-days", "2",
        "-subj", "/CN=Brisklane throw-away OAuth test CA")
    run("req", "-new", *ec, "-keyout", f"{d}/oauth-server.key", "-out", f"{d}/oauth-server.csr",
        "-subj", "/CN=localhost")
    with open(f"{d}/oauth-server.ext", "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", f"{d}/oauth-server.csr", "-CA", f"{d}/oauth-ca.pem", "-CAkey", f"{d}/oauth-ca.key",
        "-CAcreateserial", "-out", f"{d}/oauth-server.pem", "-days", "2", "-extfile", f"{d}/oauth-server.ext")


def new_token(prefix, length):
    return (prefix + secrets.token_urlsafe(length))[:max(length, len(prefix) + 8)]


def issue_access(user):
    """A new access token for user, and a refresh token when rotating: the reply of a grant."""
    token = new_token("at-", STATE["token_length"])
    STATE["access"][token] = {"user": user, "expires": time.time() + STATE["lifetime"]}
    return {"access_token": token, "token_type": "Bearer", "expires_in": STATE["lifetime"], "scope": "mail"}


def issue_refresh(user):
    token = new_token("rt-", 32)
    STATE["refresh"][token] = {"user": user, "live": True}
    return token


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, description=""):
        self.reply(400, {"error": code, "error_description": description})

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))

    def form(self):
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.body().decode(), keep_blank_values=True).items()}

    def client_ok(self, form):
        return form.get("client_id") == STATE["client_id"] and (
            not STATE["client_secret"] or form.get("client_secret") == STATE["client_secret"])


class SecureHandler(Handler):
    def do_POST(self):
        form = self.form()
        with LOCK:
            silent = STATE["silent"]
            drip = STATE["drip"]
        if silent:
            # Read the request, answer nothing: the client's time-out must end the wait.
            RELEASE.wait(120)
            return
        if drip:
            return self.drip(drip)
        with LOCK:
            if self.path == "/device":
                self.device(form)
            elif self.path == "/token":
                self.token(form)
            else:
                self.reply(404, {"error": "not_found"})

    def drip(self, part):
        """A token reply that keeps the link busy without ever ending in time: every read of the
        client gets a byte within a second, the whole takes minutes."""
        body = json.dumps({"access_token": "at-dripped", "token_type": "Bearer", "expires_in": 3600}).encode()
        body += b" " * 400  # blanks after a JSON value are allowed
        head = ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Padding: " + "x" * 400 +
                "\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)).encode()
        at_once, dripped = (head, body) if part == "body" else (b"", head + body)
        self.close_connection = True
        try:
            self.wfile.write(at_once)
            for i in range(len(dripped)):
                if RELEASE.wait(0.25):
                    return
                self.wfile.write(dripped[i:i + 1])
        except OSError:
            pass  # the client gave up

    def device(self, form):
        STATE["device_requests"] += 1
        if not self.client_ok(form):
            return self.error("invalid_client", "unknown client")
        plan = STATE["next_device"] or {"user": "station", "answers": []}
        code = new_token("dc-", 24)
        STATE["device"][code] = {"user": plan["user"], "answers": list(plan.get("answers", [])), "done": False}
        answer = {"device_code": code, "user_code": "WDJB-MJHT",
                  "verification_uri": "https://localhost/device",
                  "verification_uri_complete": "https://localhost/device?user_code=WDJB-MJHT",
                  "expires_in": plan.get("expires_in", 600), "interval": plan.get("interval", 1)}
        for field in plan.get("omit", []):
            answer.pop(field, None)
        self.reply(200, answer)

    def token(self, form):
        if not self.client_ok(form):
            return self.error("invalid_client", "unknown client")
        grant = form.get("grant_type")
        if grant == "refresh_token":
            presented = form.get("refresh_token", "")
            STATE["refresh_grants"].append(presented)
            known = STATE["refresh"].get(presented)
            if not known or not known["live"]:
                return self.error("invalid_grant", "Token has been expired or revoked.")
            answer = issue_access(known["user"])
            if STATE["rotate"]:
                known["live"] = False
                answer["refresh_token"] = issue_refresh(known["user"])
            return self.reply(200, answer)
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            STATE["device_polls"] += 1
            flow = STATE["device"].get(form.get("device_code", ""))
            if not flow or flow["done"]:
                return self.error("invalid_grant", "unknown device code")
            if flow["answers"]:
                return self.error(flow["answers"].pop(0))
            flow["done"] = True
            answer = issue_access(flow["user"])
            answer["refresh_token"] = issue_refresh(flow["user"])
            return self.reply(200, answer)
        return self.error("unsupported_grant_type")


class PlainHandler(Handler):
    def do_POST(self):
        if self.path == "/introspect":
            form = self.form()
            with LOCK:
                known = STATE["access"].get(form.get("token", ""))
                live = known is not None and known["expires"] > time.time()
                return self.reply(200, {"active": True, "username": known["user"]} if live else {"active": False})
        if self.path == "/control":
            command = json.loads(self.body() or b"{}")
            with LOCK:
                return self.reply(200, control(command))
        self.reply(404, {"error": "not_found"})


def control(command):
    op = command.get("op")
    if op == "issue":
        return {"refresh_token": issue_refresh(command["user"])}
    if op == "set":
        for key in ("lifetime", "rotate", "silent", "drip", "token_length", "client_id", "client_secret"):
            if key in command:
                STATE[key] = command[key]
        return {}
    if op == "expire":
        for access in STATE["access"].values():
            access["expires"] = 0
        return {}
    if op == "revoke":
        for refresh in STATE["refresh"].values():
            if refresh["user"] == command["user"]:
                refresh["live"] = False
        return {}
    if op == "device":
        STATE["next_device"] = command
        return {}
    if op == "stats":
        return {"refresh_grants": STATE["refresh_grants"], "device_polls": STATE["device_polls"],
                "device_requests": STATE["device_requests"]}
    return {"error": "unknown op"}


def serve(d):
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SecureHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{d}/oauth-server.pem", f"{d}/oauth-server.key")
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    secure.daemon_threads = True
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PlainHandler)
    plain.daemon_threads = True

    def stop(*_):
        RELEASE.set()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print(f"https={secure.server_address[1]} http={plain.server_address[1]}", flush=True)
    sys.stdout.close()
    secure.serve_forever()


def start(d):
    d = os.path.abspath(d)
    os.makedirs(d, exist_ok=True)
    make_certificates(d)
    log = open(os.path.join(d, "oauth-server.log"), "ab")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", d], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    ports = child.stdout.readline().strip().decode()
    if not ports:
        child.wait()
        sys.exit("oauth server did not start; see " + log.name)
    print(f"{ports} pid={child.pid}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in ("start", "serve"):
        (start if sys.argv[1] == "start" else serve)(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "certificates":
        os.makedirs(sys.argv[2], exist_ok=True)
        make_certificates(os.path.abspath(sys.argv[2]))
    else:
        sys.exit(__doc__)
